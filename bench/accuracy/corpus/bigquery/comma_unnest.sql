SELECT
  r.repo_name,
  lang.name AS language,
  lang.bytes
FROM github.languages r, UNNEST(r.language) AS lang
WHERE lang.bytes > 1000
