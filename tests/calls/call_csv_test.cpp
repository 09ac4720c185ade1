// The CSV of tracer-decode --calls: header, field order, NULL as empty, times to the
// millisecond, quoting, and the row order (calls without SEIZED first, then by SEIZED).
#include "calls/call_csv.h"

#include <gtest/gtest.h>

#include <sstream>

#include "call_test_support.h"

namespace tracer::calls::test {
namespace {

TEST(CallCsv, HeaderRowsAndOrder) {
  CallRow isup;
  isup.callId = 3;
  isup.controllerId = kController;
  isup.networkIndicator = 2;
  isup.opc = 100;
  isup.dpc = 200;
  isup.cic = 17;
  isup.channel = 4;
  isup.callingNumber = "111";
  isup.calledNumber = "2222";
  isup.seized = kDay + (12 * 3600 + 34 * 60 + 56.789) / 86400.0;
  isup.answered = kDay + 0.75;
  isup.released = kDay + 1;
  isup.ended = kDay + 1 + 0.001 / 86400.0;
  isup.releaseCause = 16;
  isup.releaseLocation = 0;
  isup.releasedBy = ReleasedBy::Calling;
  isup.outcome = Outcome::Answered;
  isup.messages = 5;

  CallRow q931;  // seized before the ISUP call, with a number that needs quoting
  q931.callId = 4;
  q931.protocol = Protocol::Q931;
  q931.channel = 1;
  q931.callReference = 77;
  q931.calledNumber = "12,\"3\"";
  q931.seized = kDay;
  q931.messages = 1;

  CallRow sameTime = q931;  // same SEIZED, larger CALL_ID: after it
  sameTime.callId = 5;
  sameTime.calledNumber.reset();

  CallRow orphan;  // no SEIZED: began before the capture, first
  orphan.callId = 9;
  orphan.protocol = Protocol::Isup;
  orphan.cic = 1;
  orphan.channel = 4;
  orphan.released = kDay + 2;
  orphan.outcome = Outcome::Failed;
  orphan.messages = 1;

  CorrelationResult first, second;
  first.changes = {{isup, true, false}, {sameTime, true, false}, {orphan, true, true}};
  q931.messages = 2;  // a later change replaces the earlier one
  second.changes = {{q931, true, false}, {q931, false, false}};
  CallTable table;
  table.Apply(first);
  table.Apply(second);
  std::ostringstream out;
  table.WriteCsv(out);
  EXPECT_EQ(out.str(),
            "CALL_ID,PROTOCOL,NETWORKINDICATOR,OPC,DPC,CIC,CHANNEL,CALLREFERENCE,CALLINGNUMBER,"
            "CALLEDNUMBER,SEIZED,ALERTED,ANSWERED,RELEASED,ENDED,RELEASECAUSE,RELEASELOCATION,"
            "RELEASEDBY,OUTCOME,MESSAGES\n"
            "9,ISUP,,,,1,4,,,,,,,2025-12-11 00:00:00.000,,,,,FAILED,1\n"
            "4,Q931,,,,,1,77,,\"12,\"\"3\"\"\",2025-12-09 00:00:00.000,,,,,,,,OPEN,2\n"
            "5,Q931,,,,,1,77,,,2025-12-09 00:00:00.000,,,,,,,,OPEN,1\n"
            "3,ISUP,2,100,200,17,4,,111,2222,2025-12-09 12:34:56.789,,2025-12-09 18:00:00.000,"
            "2025-12-10 00:00:00.000,2025-12-10 00:00:00.001,16,0,CALLING,ANSWERED,5\n");
}

}  // namespace
}  // namespace tracer::calls::test
