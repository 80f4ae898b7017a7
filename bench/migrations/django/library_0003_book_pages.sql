BEGIN;
--
-- Add field pages to book
--
ALTER TABLE "library_book" ADD COLUMN "pages" integer NULL;
COMMIT;
