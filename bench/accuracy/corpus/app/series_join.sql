SELECT g.day, count(o.id) AS orders
FROM generate_series(date '2024-01-01', date '2024-01-31', interval '1 day') AS g(day)
LEFT JOIN orders o ON o.created_at::date = g.day
GROUP BY g.day
ORDER BY g.day
