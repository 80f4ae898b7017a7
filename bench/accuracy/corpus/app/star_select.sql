SELECT
  *
FROM
  billing.invoices
WHERE
  paid_at IS NULL
