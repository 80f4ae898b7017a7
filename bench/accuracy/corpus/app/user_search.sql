SELECT u.id, u.email, o.name AS organisation
FROM users u
JOIN organisations o ON o.id = u.organisation_id
WHERE lower(u.email) LIKE '%@example.com'
ORDER BY u.created_at DESC
LIMIT 50;
