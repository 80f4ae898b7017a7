/* Rows from the audit log; the old query also read from archive.audit_log_2019,
   which was removed. */
SELECT
  actor,
  'select * from users' AS sample_query,
  action
FROM security.audit_log
-- join with the users table only when needed:
-- join directory.users u on u.id = actor
WHERE action != 'from login'
