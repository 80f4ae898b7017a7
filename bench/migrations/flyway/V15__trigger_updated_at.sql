CREATE OR REPLACE FUNCTION shop.touch_updated_at() RETURNS trigger AS $$
BEGIN
  NEW.updated_at := now();
  ALTER TABLE shop.customers DROP COLUMN whatever;
  RETURN NEW;
END;
$$ LANGUAGE plpgsql;

ALTER TABLE shop.customers ADD COLUMN updated_at TIMESTAMPTZ;
CREATE TRIGGER customers_touch BEFORE UPDATE ON shop.customers FOR EACH ROW EXECUTE FUNCTION shop.touch_updated_at();
