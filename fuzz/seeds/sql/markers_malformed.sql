SELECT "marbleton: disable=X", 'Marbleton :disable = SELECT_STAR';
/* marbleton disable=SELECT_STAR */ -- marbleton:disable=SELECT_STAR
{# marbleton: disable = NOPE #} SELECT * FROM t; -- MARBLETON: DISABLE-STATEMENT=select_star
