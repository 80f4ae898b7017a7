DELETE FROM sessions
USING users
WHERE sessions.user_id = users.id
  AND users.disabled;
