CREATE TEMP TABLE recent_orders AS
SELECT * FROM orders WHERE created_at > now() - interval '7 days';

SELECT customer_id, count(*) FROM recent_orders GROUP BY customer_id;
