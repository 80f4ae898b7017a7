DELETE o, i
FROM orders AS o
INNER JOIN order_items AS i ON i.order_id = o.id
WHERE o.status = 'cancelled';
