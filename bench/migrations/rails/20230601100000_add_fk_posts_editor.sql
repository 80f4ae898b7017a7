ALTER TABLE "posts" ADD "editor_id" bigint;
ALTER TABLE "posts" ADD CONSTRAINT "fk_rails_9a2f6e1f0b" FOREIGN KEY ("editor_id") REFERENCES "users" ("id") NOT VALID;
