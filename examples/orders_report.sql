-- Daily revenue per customer for the last week.
SELECT c.name, SUM(o.total) AS revenue
FROM orders o
JOIN customers c ON o.customer_id = c.id
WHERE o.ds >= '2026-12-01'
GROUP BY c.name
ORDER BY revenue DESC
LIMIT 20;
