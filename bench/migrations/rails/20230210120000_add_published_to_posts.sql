ALTER TABLE "posts" ADD "published" boolean DEFAULT FALSE NOT NULL;
