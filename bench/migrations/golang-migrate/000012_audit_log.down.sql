DROP TABLE IF EXISTS audit_log;
ALTER TABLE accounts DROP COLUMN IF EXISTS audit_enabled;
