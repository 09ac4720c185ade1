/* How far into its frame journal each tracer instance has stored rows: written in the same
   transaction as the rows themselves, one row per instance identity. POSITION is a reserved
   word of Firebird 3: the column is a quoted identifier, written "POSITION" in every statement. */

CREATE TABLE TBJOURNALPOS (IDENTITY VARCHAR(250) NOT NULL PRIMARY KEY, JOURNAL_ID VARCHAR(32) NOT NULL, "POSITION" BIGINT NOT NULL, UPDATED TIMESTAMP);
