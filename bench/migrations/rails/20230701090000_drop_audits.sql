DROP TABLE "audits";
