BEGIN;
--
-- Add field slug to book
--
ALTER TABLE "library_book" ADD COLUMN "slug" varchar(50) DEFAULT '' NOT NULL;
ALTER TABLE "library_book" ALTER COLUMN "slug" DROP DEFAULT;
CREATE INDEX "library_book_slug_2b3c4d5e" ON "library_book" ("slug");
CREATE INDEX "library_book_slug_2b3c4d5e_like" ON "library_book" ("slug" varchar_pattern_ops);
COMMIT;
