DO $migration$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM information_schema.columns
                 WHERE table_schema = 'shop' AND table_name = 'customers' AND column_name = 'phone') THEN
    ALTER TABLE shop.customers ADD COLUMN phone TEXT NOT NULL;
  END IF;
END
$migration$;
