/* How far into its frame journal each tracer instance has stored: written in the same
   transaction as the rows, so that after a crash the instance resumes after the last committed
   frame and stores every frame once. One row per instance (host, instance number, capture
   server). */
CREATE TABLE TBJOURNALPOS (
  INSTANCE_KEY VARCHAR(250) NOT NULL PRIMARY KEY,
  JOURNAL_ID VARCHAR(32) NOT NULL,
  LAST_FRAME BIGINT NOT NULL,
  UPDATED TIMESTAMP
);
