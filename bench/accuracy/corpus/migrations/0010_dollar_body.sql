-- Counters per event kind, seeded from the kinds seen so far.
CREATE TABLE counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL DEFAULT 0);

INSERT INTO counters (name) SELECT DISTINCT kind FROM events;
