SELECT "a;b""c", 'it''s; fine', $$;$$ FROM t; ; -- done
