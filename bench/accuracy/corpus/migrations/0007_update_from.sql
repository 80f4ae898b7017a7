UPDATE invoices
SET currency = c.currency
FROM customers c
WHERE invoices.customer_id = c.id
  AND invoices.currency IS NULL;
