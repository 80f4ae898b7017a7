CREATE TABLE IF NOT EXISTS audit.events (
    id BIGSERIAL PRIMARY KEY,
    actor_id BIGINT,
    action TEXT NOT NULL,
    payload JSONB,
    recorded_at TIMESTAMPTZ DEFAULT now()
);

INSERT INTO audit.events (actor_id, action)
VALUES (NULL, 'schema created');
