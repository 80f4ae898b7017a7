CREATE UNIQUE INDEX CONCURRENTLY customers_email_lower_key ON shop.customers (lower(email));
ALTER TABLE shop.customers ADD CONSTRAINT customers_public_id_key UNIQUE USING INDEX customers_public_id_idx;
