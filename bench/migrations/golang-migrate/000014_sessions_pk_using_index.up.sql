CREATE UNIQUE INDEX CONCURRENTLY sessions_token_new_idx ON sessions (token, account_id);
ALTER TABLE sessions ADD CONSTRAINT sessions_token_account_key UNIQUE USING INDEX sessions_token_new_idx;
