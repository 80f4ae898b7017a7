-- A function whose body names a table; the dollar-quoted body is a string, not a statement.
CREATE TABLE counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL DEFAULT 0);

INSERT INTO counters (name) SELECT DISTINCT kind FROM events;
