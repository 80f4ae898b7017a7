DROP INDEX IF EXISTS idx_accounts_created_at;
