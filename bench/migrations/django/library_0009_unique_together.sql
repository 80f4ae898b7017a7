BEGIN;
--
-- Alter unique_together for book (1 constraint(s))
--
ALTER TABLE "library_book" ADD CONSTRAINT "library_book_title_author_id_5e0f2c1d_uniq" UNIQUE ("title", "author_id");
COMMIT;
