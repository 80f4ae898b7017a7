mig.sql\ DELETE FROM tmp_import;\ 
DELETE FROM users; TRUNCATE accounts; DROP TABLE orders;
ÿÿÿÿ