SELECT * EXCEPT (rn)
FROM (
  SELECT
    t.*,
    ROW_NUMBER() OVER (PARTITION BY customer_id ORDER BY updated_at DESC) AS rn
  FROM crm.contacts t
)
WHERE rn = 1
