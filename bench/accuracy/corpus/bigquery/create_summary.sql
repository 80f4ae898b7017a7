CREATE OR REPLACE TABLE reporting.weekly_summary AS
SELECT
  DATE_TRUNC(order_date, WEEK) AS week,
  store_id,
  SUM(amount) AS revenue
FROM sales.transactions
WHERE order_date >= '2024-01-01'
GROUP BY 1, 2
