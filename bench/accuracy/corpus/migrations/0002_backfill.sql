-- Give every existing account a default project.
INSERT INTO projects (account_id, name)
SELECT a.id, 'Default'
FROM accounts a
LEFT JOIN projects p ON p.account_id = a.id
WHERE p.id IS NULL;
