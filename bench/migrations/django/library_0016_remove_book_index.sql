BEGIN;
--
-- Remove index library_book_publish_idx from book
--
DROP INDEX IF EXISTS "library_book_publish_idx";
COMMIT;
