BEGIN;
DROP INDEX IF EXISTS sessions_account_id_idx;
DROP TABLE IF EXISTS sessions;
COMMIT;
