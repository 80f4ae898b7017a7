ALTER TABLE "posts" ALTER COLUMN "title" TYPE character varying(500);
