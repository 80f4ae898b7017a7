CREATE TABLE shop.order_items (
    order_id   BIGINT NOT NULL,
    sku        TEXT NOT NULL,
    quantity   INTEGER NOT NULL DEFAULT 1
);
ALTER TABLE shop.order_items ADD CONSTRAINT order_items_pkey PRIMARY KEY (order_id, sku);
ALTER TABLE shop.order_items ADD CONSTRAINT order_items_order_fk FOREIGN KEY (order_id) REFERENCES shop.orders (id);
CREATE INDEX order_items_sku_idx ON shop.order_items (sku);
