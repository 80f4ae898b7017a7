INSERT INTO page_views (page_id, views)
SELECT page_id, COUNT(*) FROM raw_hits GROUP BY page_id
ON DUPLICATE KEY UPDATE views = VALUES(views);
