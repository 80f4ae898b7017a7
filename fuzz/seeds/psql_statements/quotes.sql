SELECT E'it\'s; fine', U&'d\0061t''; x', B'1', $tag$ ; $$ ; $tag$ FROM t /* a /* b; */ c; */;
-- end; x
