ALTER TABLE shop.orders ALTER COLUMN total_cents TYPE BIGINT;
