ALTER TABLE accounts RENAME COLUMN handle TO username;
