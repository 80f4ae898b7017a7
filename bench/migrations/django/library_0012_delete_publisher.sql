BEGIN;
--
-- Remove field publisher from book
--
ALTER TABLE "library_book" DROP COLUMN "publisher_id" CASCADE;
--
-- Delete model Publisher
--
DROP TABLE "library_publisher" CASCADE;
COMMIT;
