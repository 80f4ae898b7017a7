ALTER TABLE "users" ADD "uuid" uuid DEFAULT gen_random_uuid() NOT NULL;
CREATE UNIQUE INDEX "index_users_on_uuid" ON "users" ("uuid");
