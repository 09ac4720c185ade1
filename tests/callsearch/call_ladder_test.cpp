// The ladder of fixed calls as text, compared line for line: an ISUP call of seven messages (the
// sides by the rows' OPC, a message without a label by its Direction), and a Q.931 call whose
// seizure was not seen, with its numbers masked as the HTTP pages show them.
#include "callsearch/call_ladder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/date_time.h"

namespace tracer::callsearch {
namespace {

// Reads the cause catalogue of the source tree, so the wording in the expected ladders ("Normal
// call clearing", "User busy") depends on that file too.
CauseTexts Causes() {
  return CauseTexts::LoadFromProgramDir(std::string(TRACER_SOURCE_DIR) + "/");
}

// Turns local time into the day number that CallRow uses, where 25569 is 1970-01-01; 10:00 adds
// 36000 / 86400 of a day. The text must parse, because the optional is dereferenced unchecked. A
// double resolves below a microsecond at this size, so the milliseconds in the expected text
// survive.
double Day(const char* iso) {
  const int64_t us = *LocalTimeMicroseconds(iso);
  return 25569.0 + static_cast<double>(us) / 86'400'000'000.0;
}

// CallMessage is here the callsearch struct with a message's columns as text, not the enum
// calls::CallMessage.
CallMessage Message(std::string name, const char* time,
                    std::vector<std::pair<std::string, std::string>> fields) {
  CallMessage m;
  m.message = std::move(name);
  // Built from m.message because `name` has already been moved from.
  m.table = "TBMES_" + m.message;
  m.local_time = time;
  m.time_us = *LocalTimeMicroseconds(time);
  m.fields = std::move(fields);
  return m;
}

TEST(CallLadder, IsupCallAsText) {
  calls::CallRow call;
  call.callId = 7;
  call.protocol = calls::Protocol::Isup;
  call.networkIndicator = 2;
  call.opc = 100;
  call.dpc = 16383;
  call.cic = 5;
  call.callingNumber = "4930111111";
  // The complete number, with the SAM's 789 appended. The header prints this one, while the IAM's
  // arrow shows just the digits that the IAM itself carried.
  call.calledNumber = "4930123456789";
  // Post-dial delay is alerted minus seized, 1.5 s or 1500 ms. Hold time is released minus
  // answered, 10 - 2.25 = 7.750 s; measured to `ended` it would be 7.762 s.
  call.seized = Day("2026-12-15T10:00:00");
  call.alerted = Day("2026-12-15T10:00:01.5");
  call.answered = Day("2026-12-15T10:00:02.25");
  call.released = Day("2026-12-15T10:00:10");
  call.ended = Day("2026-12-15T10:00:10.012");
  call.releaseCause = 16;
  call.releaseLocation = 2;
  call.releasedBy = calls::ReleasedBy::Calling;
  call.outcome = calls::Outcome::Answered;
  // One more than the messages passed in, which brings out the "7 of 8 counted" line; with equal
  // counts, as in the Q.931 test, the number stands alone.
  call.messages = 8;
  call.callingDirection = 0;
  // An OPC equal to the row's gives an arrow to the right, the row's DPC one to the left. The ANM
  // has Direction 1 against the calling side's 0, so it points left. The RLC has neither column,
  // and its side stays open as "?".
  const std::vector<CallMessage> messages{
      Message("IAM", "2026-12-15T10:00:00.0000",
              {{"OPC", "100"},
               {"CALLINGPARTYNUMBER__DIGITS", "4930111111"},
               {"CALLEDPARTYNUMBER__DIGITS", "4930123456"}}),
      Message("SAM", "2026-12-15T10:00:00.2000",
              {{"OPC", "100"}, {"SUBSEQUENTNUMBER__DIGITS", "789"}}),
      Message("ACM", "2026-12-15T10:00:01.5000", {{"OPC", "16383"}}),
      Message("CPG", "2026-12-15T10:00:02.0000", {{"OPC", "16383"}, {"EVENTINFO__EVENT", "2"}}),
      // No routing label: the Direction tells (the calling side's is 0).
      Message("ANM", "2026-12-15T10:00:02.2500", {{"DIRECTION", "1"}}),
      Message("REL", "2026-12-15T10:00:10.0000",
              {{"OPC", "100"}, {"CAUSEINDICATORS__CAUSEVALUE", "16"}}),
      Message("RLC", "2026-12-15T10:00:10.0120", {}),
  };
  // The arrows start after the longest message text, here the REL's, so a change to that text or
  // to its cause wording shifts every ladder line. Offsets count from the seizure.
  const std::string expected =
      R"(Call:             7 ISUP, CIC 5, OPC 100 (0-12-4) -> DPC 16383 (7-255-7), NI 2
Calling:          4930111111
Called:           4930123456789
Seized:           2026-12-15 10:00:00.000
Alerted:          2026-12-15 10:00:01.500
Answered:         2026-12-15 10:00:02.250
Released:         2026-12-15 10:00:10.000
Ended:            2026-12-15 10:00:10.012
Outcome:          ANSWERED
Cause:            16 Normal call clearing, location 2, released by CALLING
Post-dial delay:  1500 ms
Hold time:        7.750 s
Messages:         7 of 8 counted (the others are no longer in the message tables)

                                        100 (0-12-4)            16383 (7-255-7)
                                              |                        |
    +0 ms  IAM 4930111111 -> 4930123456       |----------------------->|
  +200 ms  SAM 789                            |----------------------->|
 +1500 ms  ACM                                |<-----------------------|
 +2000 ms  CPG progress                       |<-----------------------|
 +2250 ms  ANM                                |<-----------------------|
+10000 ms  REL cause 16 Normal call clearing  |----------------------->|
+10012 ms  RLC                                |-----------?------------|
)";
  EXPECT_EQ(LadderText(BuildLadder(call, messages, Causes())), expected);
}

TEST(CallLadder, Q931CallWithoutSeizureMasked) {
  calls::CallRow call;
  call.callId = 12;
  call.protocol = calls::Protocol::Q931;
  call.channel = 3;
  call.callReference = 5;
  // calledNumber stays unset and prints as "-".
  call.callingNumber = "0301234567";
  call.alerted = Day("2026-12-15T10:00:01");
  call.released = Day("2026-12-15T10:00:04");
  call.ended = Day("2026-12-15T10:00:04.5");
  call.releaseCause = 17;
  call.releasedBy = calls::ReleasedBy::Called;
  call.outcome = calls::Outcome::Busy;
  call.messages = 3;
  // The calling side is the network, but the columns do not follow it: user stays left and network
  // right, and DIRECTION 0, user to network, points right. The DISCONNECT thus comes from the
  // user, which is the called side, in line with releasedBy.
  call.callingDirection = 1;
  const std::vector<CallMessage> messages{
      Message("Q931_ALERTING", "2026-12-15T10:00:01.0000",
              {{"DIRECTION", "0"}, {"CALLINGPARTYNUMBER__DIGITS", "0301234567"}}),
      Message("Q931_DISCONNECT", "2026-12-15T10:00:04.0000",
              {{"DIRECTION", "0"}, {"CAUSE__CAUSEVALUE", "17"}}),
      Message("Q931_RELEASE_COMPLETE", "2026-12-15T10:00:04.5000",
              {{"DIRECTION", "1"}, {"CAUSE__CAUSEVALUE", "126"}}),
  };
  // Keeps the last three digits: 0301234567 becomes seven stars and 567. It needs at least three
  // characters, since size() - 3 is unsigned and would wrap; the unset called number must
  // therefore become "-" without passing through here.
  const NumberShown mask = [](std::string_view n) {
    return std::string(n.size() - 3, '*') + std::string(n.substr(n.size() - 3));
  };
  // Without a seizure there is no post-dial delay although `alerted` is set, and offsets count
  // from the first message: 10:00:04.5 less 10:00:01 is +3500 ms. Cause 126 has no text and stays
  // a bare number. The mask has to reach both the header and the ALERTING line.
  const std::string expected =
      R"(Call:             12 Q931, channel 3, call reference 5, calling side network
Calling:          *******567
Called:           -
Seized:           -
Alerted:          2026-12-15 10:00:01.000
Answered:         -
Released:         2026-12-15 10:00:04.000
Ended:            2026-12-15 10:00:04.500
Outcome:          BUSY
Cause:            17 User busy, released by CALLED
Post-dial delay:  -
Hold time:        -
Messages:         3
Offsets:          from the first message (no seizure seen)

                                       user                    network
                                         |                        |
   +0 ms  ALERTING *******567            |----------------------->|
+3000 ms  DISCONNECT cause 17 User busy  |----------------------->|
+3500 ms  RELEASE COMPLETE cause 126     |<-----------------------|
)";
  EXPECT_EQ(LadderText(BuildLadder(call, messages, Causes(), mask)), expected);
}

TEST(CallLadder, PointCodesAndNumberColumns) {
  // The 14 bits split into 3, 8 and 3: 2067 = 1 * 2048 + 2 * 8 + 3 gives 1-2-3, and 16383, with
  // every bit set, gives the largest value in each part.
  EXPECT_EQ(PointCode383(0), "0-0-0");
  EXPECT_EQ(PointCode383(100), "0-12-4");
  EXPECT_EQ(PointCode383(16383), "7-255-7");
  EXPECT_EQ(PointCode383(2067), "1-2-3");
  EXPECT_TRUE(IsNumberColumn("CALLEDPARTYNUMBER__DIGITS"));
  EXPECT_FALSE(IsNumberColumn("CIC"));
  // The wider question: raw or undecoded content can hide digits even where the column is not a
  // plain number column.
  EXPECT_TRUE(MayHoldNumber("UNKNOWNPARAMETERS"));
  EXPECT_TRUE(MayHoldNumber("GENERICDIGITS__RAW"));
  EXPECT_FALSE(MayHoldNumber("OPC"));
  EXPECT_EQ(Causes().Describe(17), "17 User busy");
  EXPECT_EQ(Causes().Describe(126), "126");
  // A catalogue that cannot be read is no error: Describe falls back to the bare number, as it
  // does for a cause without a text.
  EXPECT_EQ(CauseTexts::Load("/nonexistent/Q850Causes.ini").Describe(16), "16");
}

}  // namespace
}  // namespace tracer::callsearch
