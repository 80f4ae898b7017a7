ALTER TABLE sessions DROP CONSTRAINT sessions_token_account_key;
