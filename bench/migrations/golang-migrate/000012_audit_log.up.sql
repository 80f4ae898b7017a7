SELECT set_config('lock_timeout', '4s', false);
ALTER TABLE accounts ADD COLUMN audit_enabled BOOLEAN NOT NULL DEFAULT false;
CREATE TABLE audit_log (id BIGSERIAL PRIMARY KEY, account_id INT, action TEXT);
ALTER TABLE audit_log ADD CONSTRAINT audit_log_account_fk FOREIGN KEY (account_id) REFERENCES accounts (id);
