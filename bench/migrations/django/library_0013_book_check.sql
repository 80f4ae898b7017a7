BEGIN;
--
-- Create constraint pages_positive on model book
--
ALTER TABLE "library_book" ADD CONSTRAINT "pages_positive" CHECK ("page_count" > 0);
COMMIT;
