UPDATE accounts SET last_login = created_at WHERE last_login IS NULL;
ALTER TABLE accounts ALTER COLUMN last_login SET NOT NULL;
