BEGIN;
--
-- Alter field isbn on book
--
ALTER TABLE "library_book" ALTER COLUMN "isbn" SET NOT NULL;
COMMIT;
