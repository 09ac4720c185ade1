/* The RAWFRAME column of every message table: the frame's payload octets as received, kept so
   that a message can be shown and exported as it came. Safe to run again (a table that has the
   column is left alone), and after new message tables were added. */
SET TERM ^ ;

EXECUTE BLOCK AS
DECLARE TABLE_NAME VARCHAR(63);
BEGIN
  FOR SELECT TRIM(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R
      WHERE R.RDB$RELATION_NAME STARTING WITH 'TBMES_' AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0
        AND R.RDB$VIEW_BLR IS NULL
        AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS F
                        WHERE F.RDB$RELATION_NAME = R.RDB$RELATION_NAME
                          AND F.RDB$FIELD_NAME = 'RAWFRAME')
      INTO :TABLE_NAME DO
    EXECUTE STATEMENT 'ALTER TABLE "' || REPLACE(TABLE_NAME, '"', '""') || '" ADD "RAWFRAME" BLOB SUB_TYPE 0';
END^

SET TERM ; ^
