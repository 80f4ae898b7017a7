ALTER TABLE accounts ADD COLUMN role TEXT NOT NULL DEFAULT 'member';
ALTER TABLE accounts ADD CONSTRAINT accounts_role_check CHECK (role IN ('member', 'admin')) NOT VALID;
