SELECT id, email
FROM subscribers
WHERE id IN (
    SELECT subscriber_id FROM newsletter_opens
    UNION
    SELECT subscriber_id FROM newsletter_clicks
)
