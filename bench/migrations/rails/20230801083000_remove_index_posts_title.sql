DROP INDEX "index_posts_on_title";
