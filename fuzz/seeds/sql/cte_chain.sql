WITH a (x, y) AS (SELECT o.id, SUM(o.amount) total FROM orders o GROUP BY 1),
     b AS (SELECT * FROM a)
SELECT * FROM b
