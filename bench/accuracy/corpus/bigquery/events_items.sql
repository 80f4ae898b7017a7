-- items bought per event, flattened from the nested array
SELECT
  e.event_date,
  e.user_pseudo_id,
  item.item_id,
  item.quantity
FROM `analytics-prod.ga4_export.events_20240101` AS e
CROSS JOIN UNNEST(e.items) AS item
WHERE e.event_name = 'purchase'
