TRUNCATE TABLE shop.import_staging;
