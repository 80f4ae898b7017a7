BEGIN;
--
-- Rename field pages on book to page_count
--
ALTER TABLE "library_book" RENAME COLUMN "pages" TO "page_count";
COMMIT;
