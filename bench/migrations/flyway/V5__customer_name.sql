SET lock_timeout = '5s';
ALTER TABLE shop.customers ADD COLUMN name TEXT;
ALTER TABLE shop.customers ADD COLUMN marketing_opt_in BOOLEAN NOT NULL DEFAULT false;
