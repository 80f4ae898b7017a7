ALTER TABLE shop.orders ADD COLUMN status TEXT NOT NULL DEFAULT 'pending';
