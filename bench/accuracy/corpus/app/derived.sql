SELECT team, avg(points) AS avg_points
FROM (
    SELECT p.team, s.points
    FROM players p
    INNER JOIN scores s ON s.player_id = p.id
    WHERE s.season = 2024
) AS season_scores
GROUP BY team
