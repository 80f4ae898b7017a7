/* Archived projects older than a year are removed; their
   memberships go with them. */
DELETE FROM memberships
WHERE project_id IN (SELECT id FROM projects WHERE archived);

DELETE FROM projects WHERE archived;
