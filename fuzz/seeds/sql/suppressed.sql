-- marbleton: disable=SELECT_STAR, missing_where
SELECT * FROM events e JOIN users u ON e.uid = u.id JOIN t3 ON 1=1 CROSS JOIN t4
WHERE e.dt >= '2024-01-01' ORDER BY e.ts;
