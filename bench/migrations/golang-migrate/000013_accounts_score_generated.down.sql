ALTER TABLE accounts DROP COLUMN score_total;
