UPDATE products p
JOIN stock s ON s.product_id = p.id
SET p.in_stock = s.quantity > 0;
