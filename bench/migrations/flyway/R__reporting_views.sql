CREATE OR REPLACE VIEW shop.daily_revenue AS
SELECT date_trunc('day', placed_at) AS day, sum(total_cents) AS revenue
FROM shop.purchases
GROUP BY 1;
