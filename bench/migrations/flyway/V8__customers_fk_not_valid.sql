SET lock_timeout = '2s';
ALTER TABLE shop.orders ADD COLUMN referrer_id BIGINT;
ALTER TABLE shop.orders ADD CONSTRAINT orders_referrer_fk FOREIGN KEY (referrer_id) REFERENCES shop.customers (id) NOT VALID;
ALTER TABLE shop.orders VALIDATE CONSTRAINT orders_referrer_fk;
