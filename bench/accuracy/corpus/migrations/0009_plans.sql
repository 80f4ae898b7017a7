CREATE TABLE plans (
    id SERIAL PRIMARY KEY,
    code TEXT NOT NULL,
    price_cents INTEGER NOT NULL
);

INSERT INTO plans (code, price_cents) VALUES ('free', 0), ('pro', 1200), ('team', 4900);

UPDATE accounts SET plan_id = (SELECT id FROM plans WHERE code = 'free');
