UPDATE orders
SET status = 'cancelled'
WHERE status = 'pending'
  AND created_at < now() - interval '30 days';
