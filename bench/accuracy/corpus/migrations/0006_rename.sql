-- Copy the old table into the new one, then drop it.
INSERT INTO customer_notes (customer_id, body)
SELECT customer_id, note FROM legacy_notes;

DROP TABLE legacy_notes;
