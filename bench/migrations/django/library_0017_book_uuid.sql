BEGIN;
--
-- Add field uid to book
--
ALTER TABLE "library_book" ADD COLUMN "uid" uuid DEFAULT gen_random_uuid() NOT NULL;
COMMIT;
