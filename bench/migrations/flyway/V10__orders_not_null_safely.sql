SET lock_timeout = '2s';
ALTER TABLE shop.orders ADD CONSTRAINT orders_status_not_null CHECK (status IS NOT NULL) NOT VALID;
ALTER TABLE shop.orders VALIDATE CONSTRAINT orders_status_not_null;
ALTER TABLE shop.orders ALTER COLUMN status SET NOT NULL;
ALTER TABLE shop.orders DROP CONSTRAINT orders_status_not_null;
