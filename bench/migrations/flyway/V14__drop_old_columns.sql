ALTER TABLE shop.customers DROP COLUMN IF EXISTS marketing_opt_in;
