/* The KPIs of every route per hour, over the call table (needs TBCALLS: db/calls.sql).
   Safe to run again.

   A route is, for ISUP, the network indicator and the point codes in the call's direction
   (OPC = the side that sent the IAM), written 'NI:OPC>DPC' ('2:1234>5678'); for Q.931 the
   controller and the D-channel, written 'CONTROLLER/CHANNEL' ('3/17'); a missing part is '-'.
   The service's metrics name routes the same way. A call belongs to the hour of its SEIZED;
   calls without SEIZED (a release whose IAM or SETUP was not seen) belong to no route.

   SEIZURES counts every call of the route and hour, OPEN ones too (OPEN_CALLS says how many):
   a call that is still ringing, or that never ended, weighs on the ratios as an unanswered one.
   ANSWERED: calls with an answer (ANSWERED set). NETWORK_EFFECTIVE: answered, or OUTCOME BUSY,
   NOANSWER or REJECTED (ITU-T E.425's user-caused classes). ASR = ANSWERED / SEIZURES,
   NER = NETWORK_EFFECTIVE / SEIZURES.
   Post-dial delay: SEIZED to the first of ALERTED and ANSWERED, in milliseconds, over the calls
   that have either. Its median and 95th percentile are by nearest rank: of the N delays in
   ascending order, the one at rank ceil(P/100 * N) (of 4 delays the median is the 2nd, the 95th
   percentile the 4th); always a delay that occurred. The metrics use the same definition.
   Hold time: ANSWERED to RELEASED (to ENDED when no release was seen), answered calls only.
   TOP_CAUSES: the five most frequent RELEASECAUSE values with their calls, most frequent first
   (equal counts: the lower cause first), as 'cause:calls,...', e.g. '16:120,17:30,31:2'. */
/* Each seized call with what it adds to its route's figures. Select with bounds on SEIZED: the
   index on SEIZED answers them. */
CREATE OR ALTER VIEW TRACER_ROUTE_CALLS (CALL_ID, PROTOCOL, ROUTE, HOUR_START, SEIZED,
    CONTROLLER_ID, NETWORKINDICATOR, OPC, DPC, CHANNEL, ANSWERED, NETWORK_EFFECTIVE, IS_OPEN,
    PDD_MS, HOLD_MS, RELEASECAUSE) AS
  SELECT C.CALL_ID, C.PROTOCOL,
         CASE WHEN C.PROTOCOL = 'ISUP'
           THEN COALESCE(CAST(C.NETWORKINDICATOR AS VARCHAR(6)), '-') || ':' ||
                COALESCE(CAST(C.OPC AS VARCHAR(11)), '-') || '>' ||
                COALESCE(CAST(C.DPC AS VARCHAR(11)), '-')
           ELSE COALESCE(CAST(C.CONTROLLER_ID AS VARCHAR(11)), '-') || '/' ||
                COALESCE(CAST(C.CHANNEL AS VARCHAR(11)), '-')
         END,
         DATEADD(EXTRACT(HOUR FROM C.SEIZED) HOUR TO CAST(CAST(C.SEIZED AS DATE) AS TIMESTAMP)),
         C.SEIZED,
         CASE WHEN C.PROTOCOL = 'ISUP' THEN NULL ELSE C.CONTROLLER_ID END,
         CASE WHEN C.PROTOCOL = 'ISUP' THEN C.NETWORKINDICATOR END,
         CASE WHEN C.PROTOCOL = 'ISUP' THEN C.OPC END,
         CASE WHEN C.PROTOCOL = 'ISUP' THEN C.DPC END,
         CASE WHEN C.PROTOCOL = 'ISUP' THEN NULL ELSE C.CHANNEL END,
         IIF(C.ANSWERED IS NULL, 0, 1),
         IIF(C.ANSWERED IS NOT NULL OR C.OUTCOME IN ('BUSY', 'NOANSWER', 'REJECTED'), 1, 0),
         IIF(C.OUTCOME = 'OPEN', 1, 0),
         DATEDIFF(MILLISECOND FROM C.SEIZED TO
                  MINVALUE(COALESCE(C.ALERTED, C.ANSWERED), COALESCE(C.ANSWERED, C.ALERTED))),
         DATEDIFF(MILLISECOND FROM C.ANSWERED TO COALESCE(C.RELEASED, C.ENDED)),
         C.RELEASECAUSE
  FROM TBCALLS C
  WHERE C.SEIZED IS NOT NULL;

SET TERM ^ ;

/* One row per route and hour whose calls were seized from FROM_TIME (inclusive) to TO_TIME
   (exclusive); NULL leaves that side open. Bounds inside an hour give that part of the hour.
   Three passes over the calls, each in route and hour order: the figures per group, the delays
   in ascending order (the group's ranks are picked as they pass) and the causes by their count;
   the group's counts say how many rows of the other two are its own. */
CREATE OR ALTER PROCEDURE TRACER_ROUTE_KPI (FROM_TIME TIMESTAMP, TO_TIME TIMESTAMP)
  RETURNS (PROTOCOL VARCHAR(4), ROUTE VARCHAR(40), HOUR_START TIMESTAMP,
           CONTROLLER_ID INTEGER, NETWORKINDICATOR SMALLINT, OPC INTEGER, DPC INTEGER,
           CHANNEL INTEGER, SEIZURES INTEGER, ANSWERED INTEGER, NETWORK_EFFECTIVE INTEGER,
           OPEN_CALLS INTEGER, ASR DOUBLE PRECISION, NER DOUBLE PRECISION, PDD_CALLS INTEGER,
           PDD_MEDIAN_MS BIGINT, PDD_P95_MS BIGINT, HOLD_CALLS INTEGER,
           HOLD_MEAN_MS DOUBLE PRECISION, TOP_CAUSES VARCHAR(200))
AS
DECLARE LOW TIMESTAMP;
DECLARE HIGH TIMESTAMP;
DECLARE HOLD_SUM BIGINT;
DECLARE CAUSES INTEGER;
DECLARE RANK_50 INTEGER;
DECLARE RANK_95 INTEGER;
DECLARE I INTEGER;
DECLARE DELAY BIGINT;
DECLARE CAUSE SMALLINT;
DECLARE CAUSE_CALLS INTEGER;
DECLARE DELAYS CURSOR FOR (
  SELECT K.PDD_MS FROM TRACER_ROUTE_CALLS K
  WHERE K.SEIZED >= :LOW AND K.SEIZED < :HIGH AND K.PDD_MS IS NOT NULL
  ORDER BY K.PROTOCOL, K.ROUTE, K.HOUR_START, K.PDD_MS);
DECLARE CAUSE_COUNTS CURSOR FOR (
  SELECT K.RELEASECAUSE, COUNT(*) AS CALLS FROM TRACER_ROUTE_CALLS K
  WHERE K.SEIZED >= :LOW AND K.SEIZED < :HIGH AND K.RELEASECAUSE IS NOT NULL
  GROUP BY K.PROTOCOL, K.ROUTE, K.HOUR_START, K.RELEASECAUSE
  ORDER BY K.PROTOCOL, K.ROUTE, K.HOUR_START, 2 DESC, 1);
BEGIN
  LOW = COALESCE(FROM_TIME, TIMESTAMP '0001-01-01 00:00:00');
  HIGH = COALESCE(TO_TIME, TIMESTAMP '9999-12-31 23:59:59');
  OPEN DELAYS;
  OPEN CAUSE_COUNTS;
  FOR SELECT K.PROTOCOL, K.ROUTE, K.HOUR_START, MAX(K.CONTROLLER_ID), MAX(K.NETWORKINDICATOR),
             MAX(K.OPC), MAX(K.DPC), MAX(K.CHANNEL), COUNT(*), SUM(K.ANSWERED),
             SUM(K.NETWORK_EFFECTIVE), SUM(K.IS_OPEN), COUNT(K.PDD_MS), COUNT(K.HOLD_MS),
             SUM(K.HOLD_MS), COUNT(DISTINCT K.RELEASECAUSE)
      FROM TRACER_ROUTE_CALLS K
      WHERE K.SEIZED >= :LOW AND K.SEIZED < :HIGH
      GROUP BY K.PROTOCOL, K.ROUTE, K.HOUR_START
      ORDER BY K.PROTOCOL, K.ROUTE, K.HOUR_START
      INTO :PROTOCOL, :ROUTE, :HOUR_START, :CONTROLLER_ID, :NETWORKINDICATOR, :OPC, :DPC,
           :CHANNEL, :SEIZURES, :ANSWERED, :NETWORK_EFFECTIVE, :OPEN_CALLS, :PDD_CALLS,
           :HOLD_CALLS, :HOLD_SUM, :CAUSES
  DO
  BEGIN
    ASR = CAST(ANSWERED AS DOUBLE PRECISION) / SEIZURES;
    NER = CAST(NETWORK_EFFECTIVE AS DOUBLE PRECISION) / SEIZURES;
    HOLD_MEAN_MS = IIF(HOLD_CALLS > 0, CAST(HOLD_SUM AS DOUBLE PRECISION) / HOLD_CALLS, NULL);
    /* Nearest rank: ceil(P / 100 * N), in integers. */
    RANK_50 = (50 * PDD_CALLS + 99) / 100;
    RANK_95 = (95 * PDD_CALLS + 99) / 100;
    PDD_MEDIAN_MS = NULL;
    PDD_P95_MS = NULL;
    I = 1;
    WHILE (I <= PDD_CALLS) DO
    BEGIN
      FETCH DELAYS INTO :DELAY;
      IF (I = RANK_50) THEN PDD_MEDIAN_MS = DELAY;
      IF (I = RANK_95) THEN PDD_P95_MS = DELAY;
      I = I + 1;
    END
    TOP_CAUSES = NULL;
    I = 1;
    WHILE (I <= CAUSES) DO
    BEGIN
      FETCH CAUSE_COUNTS INTO :CAUSE, :CAUSE_CALLS;
      IF (I <= 5) THEN TOP_CAUSES = COALESCE(TOP_CAUSES || ',', '') || CAUSE || ':' || CAUSE_CALLS;
      I = I + 1;
    END
    SUSPEND;
  END
  CLOSE DELAYS;
  CLOSE CAUSE_COUNTS;
END^

SET TERM ; ^

/* Every route and hour of the whole table. It reads every call: for some hours, select from
   TRACER_ROUTE_KPI with bounds, which reads only the calls seized in them (index on SEIZED). */
CREATE OR ALTER VIEW TRACER_ROUTE_HOURS AS SELECT * FROM TRACER_ROUTE_KPI(NULL, NULL);

GRANT SELECT ON TBCALLS TO VIEW TRACER_ROUTE_CALLS;
GRANT SELECT ON TRACER_ROUTE_CALLS TO PROCEDURE TRACER_ROUTE_KPI;
GRANT EXECUTE ON PROCEDURE TRACER_ROUTE_KPI TO VIEW TRACER_ROUTE_HOURS;
