-- flyway:executeInTransaction=false
SET lock_timeout = '3s';
CREATE INDEX CONCURRENTLY IF NOT EXISTS orders_status_idx ON shop.orders (status);
