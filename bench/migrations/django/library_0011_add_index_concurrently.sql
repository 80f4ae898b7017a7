--
-- Concurrently create index library_book_publish_idx on field(s) published of model book
--
CREATE INDEX CONCURRENTLY "library_book_publish_idx" ON "library_book" ("published");
