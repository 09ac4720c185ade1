/* Number search on the call table: CALLINGREV and CALLEDREV hold each number's digits without
   leading zeros, reversed ("+49 30 1234567" -> "76543210394"), so that a search by the trailing
   digits of a number is a search by prefix. CALLINGSFX and CALLEDSFX hold the first of those
   (the number's last digit) and are indexed together with SEIZED: a search reads, within its
   time window, the tenth of the calls that end in the same digit. An index on the reversed digits
   themselves would put each new call at a random place in a large index, so that every commit
   rewrote about one index page per call and the service fell behind as the table grew; with
   (last digit, SEIZED) new calls go to the last page of each of 10 groups (with the last two
   digits, 100 groups, the commits still cost the service a sixth of its rate).
   A trigger keeps the four columns with every insert and update of a call row, whoever writes it;
   rows written before are filled here. Needs TBCALLS (db/calls.sql). Safe to run again. */
SET TERM ^ ;

EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                  WHERE RDB$RELATION_NAME = 'TBCALLS' AND RDB$FIELD_NAME = 'CALLINGREV')) THEN
    EXECUTE STATEMENT 'ALTER TABLE TBCALLS ADD CALLINGREV VARCHAR(40)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                  WHERE RDB$RELATION_NAME = 'TBCALLS' AND RDB$FIELD_NAME = 'CALLEDREV')) THEN
    EXECUTE STATEMENT 'ALTER TABLE TBCALLS ADD CALLEDREV VARCHAR(40)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                  WHERE RDB$RELATION_NAME = 'TBCALLS' AND RDB$FIELD_NAME = 'CALLINGSFX')) THEN
    EXECUTE STATEMENT 'ALTER TABLE TBCALLS ADD CALLINGSFX VARCHAR(1)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                  WHERE RDB$RELATION_NAME = 'TBCALLS' AND RDB$FIELD_NAME = 'CALLEDSFX')) THEN
    EXECUTE STATEMENT 'ALTER TABLE TBCALLS ADD CALLEDSFX VARCHAR(1)';
END^

/* The reversed search digits of a number: digits only, leading zeros dropped, reversed;
   NULL when no digit is left. */
CREATE OR ALTER PROCEDURE TRACER_REVERSED_DIGITS (NUMBER_TEXT VARCHAR(40))
  RETURNS (REVERSED VARCHAR(40))
AS
DECLARE I INTEGER = 1;
DECLARE C CHAR(1);
BEGIN
  REVERSED = '';
  WHILE (I <= CHAR_LENGTH(COALESCE(NUMBER_TEXT, ''))) DO
  BEGIN
    C = SUBSTRING(NUMBER_TEXT FROM I FOR 1);
    IF (C BETWEEN '0' AND '9' AND (REVERSED <> '' OR C <> '0')) THEN
      REVERSED = C || REVERSED;
    I = I + 1;
  END
  IF (REVERSED = '') THEN REVERSED = NULL;
  SUSPEND;
END^

CREATE OR ALTER TRIGGER TBCALLS_SEARCH_DIGITS FOR TBCALLS ACTIVE BEFORE INSERT OR UPDATE
  POSITION 0
AS
BEGIN
  /* A number of digits only (nearly every one), or none, is reversed by the built-in
     functions; the procedure's loop, which also drops other characters, costs the insert of a
     call row several times as much. */
  IF (INSERTING OR NEW.CALLINGREV IS NULL OR NEW.CALLINGSFX IS NULL
      OR NEW.CALLINGNUMBER IS DISTINCT FROM OLD.CALLINGNUMBER) THEN
  BEGIN
    IF (NEW.CALLINGNUMBER IS NULL OR NEW.CALLINGNUMBER SIMILAR TO '[0-9]+') THEN
      NEW.CALLINGREV = NULLIF(REVERSE(TRIM(LEADING '0' FROM NEW.CALLINGNUMBER)), '');
    ELSE
      NEW.CALLINGREV = (SELECT REVERSED FROM TRACER_REVERSED_DIGITS(NEW.CALLINGNUMBER));
    NEW.CALLINGSFX = LEFT(NEW.CALLINGREV, 1);
  END
  IF (INSERTING OR NEW.CALLEDREV IS NULL OR NEW.CALLEDSFX IS NULL
      OR NEW.CALLEDNUMBER IS DISTINCT FROM OLD.CALLEDNUMBER) THEN
  BEGIN
    IF (NEW.CALLEDNUMBER IS NULL OR NEW.CALLEDNUMBER SIMILAR TO '[0-9]+') THEN
      NEW.CALLEDREV = NULLIF(REVERSE(TRIM(LEADING '0' FROM NEW.CALLEDNUMBER)), '');
    ELSE
      NEW.CALLEDREV = (SELECT REVERSED FROM TRACER_REVERSED_DIGITS(NEW.CALLEDNUMBER));
    NEW.CALLEDSFX = LEFT(NEW.CALLEDREV, 1);
  END
END^

SET TERM ; ^

/* The trigger runs for whichever login writes the call rows (the service's least-privilege one). */
GRANT EXECUTE ON PROCEDURE TRACER_REVERSED_DIGITS TO TRIGGER TBCALLS_SEARCH_DIGITS;

SET TERM ^ ;

EXECUTE BLOCK AS
BEGIN
  /* The indexes on the reversed digits of earlier versions: each new call cost a page write. */
  IF (EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IXCALLS_CALLINGREV')) THEN
    EXECUTE STATEMENT 'DROP INDEX IXCALLS_CALLINGREV';
  IF (EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IXCALLS_CALLEDREV')) THEN
    EXECUTE STATEMENT 'DROP INDEX IXCALLS_CALLEDREV';
  IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IXCALLS_CALLINGSFX')) THEN
    EXECUTE STATEMENT 'CREATE INDEX IXCALLS_CALLINGSFX ON TBCALLS (CALLINGSFX, SEIZED)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IXCALLS_CALLEDSFX')) THEN
    EXECUTE STATEMENT 'CREATE INDEX IXCALLS_CALLEDSFX ON TBCALLS (CALLEDSFX, SEIZED)';
END^

SET TERM ; ^

/* Rows written before the trigger (the trigger fills the columns on this update). */
UPDATE TBCALLS SET CALLINGNUMBER = CALLINGNUMBER
  WHERE (CALLINGNUMBER IS NOT NULL AND (CALLINGREV IS NULL OR CALLINGSFX IS NULL))
     OR (CALLEDNUMBER IS NOT NULL AND (CALLEDREV IS NULL OR CALLEDSFX IS NULL));
