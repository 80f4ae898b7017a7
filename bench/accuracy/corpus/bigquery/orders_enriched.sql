WITH orders AS (
  SELECT * FROM `shop-dw.raw.orders`
  WHERE _PARTITIONDATE >= DATE_SUB(CURRENT_DATE(), INTERVAL 7 DAY)
),
customers AS (
  SELECT customer_id, country FROM `shop-dw.raw.customers`
)
SELECT
  o.order_id,
  c.country,
  SUM(li.price * li.qty) AS revenue
FROM orders o
JOIN customers c ON c.customer_id = o.customer_id
LEFT JOIN UNNEST(o.line_items) AS li
GROUP BY 1, 2
