INSERT INTO warehouse.daily_active (day, users)
SELECT DATE(ts) AS day, COUNT(DISTINCT user_id)
FROM warehouse.events
WHERE DATE(ts) = CURRENT_DATE()
GROUP BY 1
