ALTER TABLE accounts ADD COLUMN score_total NUMERIC GENERATED ALWAYS AS (coalesce(score, 0) * 2) STORED;
