ALTER TABLE "users" ADD "status" integer NOT NULL;
