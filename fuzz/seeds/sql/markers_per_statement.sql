-- marbleton: disable-next-statement=SELECT_STAR,NOPE
SELECT * FROM a;
SELECT * FROM b; -- marbleton: disable-statement=SELECT_STAR
SELECT 'marbleton: disable-next-statement=UNBOUNDED_DELETE_UPDATE
' AS note; DELETE FROM users;
{# marbleton: disable-next-statement=UNBOUNDED_DELETE_UPDATE #}
DELETE FROM t;
SELECT * /* marbleton: disable-statement=SELECT_STAR */ FROM c;
