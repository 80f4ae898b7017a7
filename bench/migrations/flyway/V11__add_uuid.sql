ALTER TABLE shop.customers ADD COLUMN public_id UUID NOT NULL DEFAULT gen_random_uuid();
