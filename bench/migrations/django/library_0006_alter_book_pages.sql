BEGIN;
--
-- Alter field pages on book
--
ALTER TABLE "library_book" ALTER COLUMN "pages" TYPE bigint USING "pages"::bigint;
COMMIT;
