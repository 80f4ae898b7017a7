MERGE `shop-dw.core.inventory` T
USING `shop-dw.staging.inventory_updates` S
ON T.sku = S.sku
WHEN MATCHED THEN
  UPDATE SET quantity = T.quantity + S.delta
WHEN NOT MATCHED THEN
  INSERT (sku, quantity) VALUES (sku, delta)
