// The adapter from decoded records, proven on real record lines: frames encoded as the capture
// server sends them, decoded with the shipped catalogues, turned into call events; and one real
// ISUP call (tests/data/isup-call-m2ua.hex) through decoder, adapter and correlator.
#include "calls/record_call_event.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "../support/shipped_decoder.h"
#include "call_scenarios.h"
#include "call_test_support.h"
#include "calls/call_correlator.h"
#include "common/hex_frame_text.h"
#include "decode/frame_decoder.h"
#include "q931_encoding.h"
#include "scenario_frames.h"
#include "sim_frame.h"
#include "ss7_encoding.h"
#include "traffic_generator.h"

namespace tracer::calls::test {
namespace {

namespace s7 = sim::ss7;
namespace q9 = sim::q931;
using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An ISUP frame as the Isup() event helper describes it: national network, link 4.
Bytes IsupFrame(int32_t from, int32_t to, uint16_t cic, uint8_t type, const Bytes& fixed,
                const std::vector<Bytes>& variable,
                const std::optional<std::vector<s7::TIsupParam>>& optional,
                uint8_t frameType = kFrameSignalling) {
  Bytes payload =
      Concat({{s7::Sio(s7::kNetworkNational, s7::kServiceIsup)},
              s7::RoutingLabel(static_cast<uint16_t>(to), static_cast<uint16_t>(from), cic & 0x0F),
              s7::IsupMessage(cic, type, fixed, variable, optional)});
  if (frameType == kFrameShortForm) payload.erase(payload.begin(), payload.begin() + 5);
  return sim::BuildFrame({frameType, static_cast<uint8_t>(from < to ? 0 : 1), 0, kSystemSS7, 4},
                         payload);
}

Bytes Q931Frame(uint16_t callReference, uint8_t direction, bool flag, uint8_t type,
                const std::vector<q9::TElement>& elements) {
  return sim::BuildFrame({kFrameSignalling, direction, 0, kSystemISDN, 1},
                         q9::Message(callReference, flag, type, elements));
}

const decode::FrameDecoder& Decoder() {
  return *testing::ShippedDecoder();
}

TMessageRecord RecordOf(std::span<const uint8_t> frame, double localTime) {
  const auto parsed = ParseFrame(frame);
  EXPECT_TRUE(parsed);
  TMessageRecord record;
  if (parsed) Decoder().Decode(*parsed, kController, localTime, record);
  return record;
}

using RecordEvents = ::testing::Test;

struct EventCase {
  const char* name;
  Bytes frame;
  std::optional<CallEvent> event;  // at T(0)
};

const Bytes kIamFixed = {0x00, 0x60, 0x01, 0x0A,
                         0x00};  // nature, forward call ind., category, medium
const Bytes kBackwardCallInd = {0x16, 0x14};
const std::vector<s7::TIsupParam> kNoOptional = {};

std::vector<EventCase> EventCases() {
  using enum CallMessage;
  const Bytes iam =
      IsupFrame(kA, kB, 33, s7::kIAM, kIamFixed, {s7::CalledPartyNumber(3, false, "2345678F")},
                std::vector<s7::TIsupParam>{
                    {s7::kParamCallingPartyNumber, s7::CallingPartyNumber(3, 0, 3, "5551234")}});
  const Bytes iamShort =
      IsupFrame(kB, kA, 34, s7::kIAM, kIamFixed, {s7::CalledPartyNumber(3, false, "99")},
                kNoOptional, kFrameShortForm);
  auto q931 = [](CallMessage message, int32_t callReference, uint8_t direction, uint8_t flag) {
    return std::optional<CallEvent>(Q931(message, callReference, direction, flag, 0));
  };
  return {
      {"Iam", iam, Isup(Iam, kA, kB, 33, 0).Digits("5551234", "2345678F")},
      {"IamWithoutLabel", iamShort, Isup(Iam, kB, kA, 34, 0).NoLabel().Digits("", "99")},
      {"Sam", IsupFrame(kA, kB, 33, s7::kSAM, {}, {s7::SubsequentNumber("45F")}, kNoOptional),
       Isup(Sam, kA, kB, 33, 0).More("45F")},
      {"Acm", IsupFrame(kB, kA, 33, s7::kACM, kBackwardCallInd, {}, kNoOptional),
       Isup(Acm, kB, kA, 33, 0)},
      {"CpgAlerting", IsupFrame(kB, kA, 33, s7::kCPG, {0x01}, {}, kNoOptional),
       Isup(Cpg, kB, kA, 33, 0).Event(1)},
      {"Anm", IsupFrame(kB, kA, 33, s7::kANM, {}, {}, kNoOptional), Isup(Anm, kB, kA, 33, 0)},
      {"Con", IsupFrame(kB, kA, 33, 0x07, kBackwardCallInd, {}, kNoOptional),
       Isup(Con, kB, kA, 33, 0)},
      {"Rel", IsupFrame(kB, kA, 33, s7::kREL, {}, {s7::CauseIndicators(1, 17)}, kNoOptional),
       Isup(Rel, kB, kA, 33, 0).Cause(17, 1)},
      {"Rlc", IsupFrame(kA, kB, 33, s7::kRLC, {}, {}, kNoOptional), Isup(Rlc, kA, kB, 33, 0)},
      {"Sus", IsupFrame(kA, kB, 33, s7::kSUS, {0x00}, {}, kNoOptional),
       Isup(IsupOther, kA, kB, 33, 0)},
      {"Rsc", IsupFrame(kA, kB, 40, s7::kRSC, {}, {}, std::nullopt), Isup(Rsc, kA, kB, 40, 0)},
      {"GrsWithRange",
       IsupFrame(kA, kB, 40, s7::kGRS, {}, {s7::RangeAndStatus(7, std::nullopt)}, std::nullopt),
       Isup(Grs, kA, kB, 40, 0).Range(7)},
      {"CgbHardware",
       IsupFrame(kB, kA, 40, s7::kCGB, {0x01}, {s7::RangeAndStatus(9, 0b1000000101)}, std::nullopt),
       Isup(Cgb, kB, kA, 40, 0).Range(9, 0b1000000101, true)},
      {"CgbMaintenance",
       IsupFrame(kB, kA, 40, s7::kCGB, {0x00}, {s7::RangeAndStatus(2, 0b101)}, std::nullopt),
       Isup(Cgb, kB, kA, 40, 0).Range(2, 0b101, false)},
      {"BloIsSupervision", IsupFrame(kA, kB, 40, s7::kBLO, {}, {}, std::nullopt),
       Isup(IsupSupervision, kA, kB, 40, 0)},
      {"UnknownIsupTypeIsADecodeError", IsupFrame(kA, kB, 40, 0xFE, {}, {}, std::nullopt),
       std::nullopt},
      {"MtpManagementIsNoIsup",
       sim::BuildFrame({kFrameSignalling, 0, 0, kSystemSS7, 4},
                       Concat({{s7::Sio(s7::kNetworkNational, s7::kServiceSnm)},
                               s7::RoutingLabel(kB, kA, 0),
                               s7::TransferMessage(s7::kTFP, 300)})),
       std::nullopt},

      {"Setup",
       Q931Frame(5, 0, false, q9::kSetup,
                 {q9::ChannelIdentification(3, true), q9::CallingPartyNumber(2, 0, 3, "3001"),
                  q9::CalledPartyNumber(2, "4001")}),
       Q931(Setup, 5, 0, 0, 0).Digits("3001", "4001").B(3)},
      {"CallProceedingWithChannel",
       Q931Frame(5, 1, true, q9::kCallProceeding, {q9::ChannelIdentification(4, true)}),
       Q931(Q931Other, 5, 1, 1, 0).B(4)},
      {"Alerting", Q931Frame(5, 1, true, q9::kAlerting, {}), q931(Alerting, 5, 1, 1)},
      {"Connect", Q931Frame(5, 1, true, q9::kConnect, {}), q931(Connect, 5, 1, 1)},
      {"Information", Q931Frame(5, 0, false, 0x7B, {q9::CalledPartyNumber(2, "67")}),
       Q931(Information, 5, 0, 0, 0).More("67")},
      {"Disconnect", Q931Frame(5, 1, true, q9::kDisconnect, {q9::Cause(2, 16)}),
       Q931(Disconnect, 5, 1, 1, 0).Cause(16, 2)},
      {"Release", Q931Frame(5, 0, false, q9::kRelease, {}), q931(Release, 5, 0, 0)},
      {"ReleaseComplete", Q931Frame(5, 1, true, q9::kReleaseComplete, {}),
       q931(ReleaseComplete, 5, 1, 1)},
      {"RestartOfAChannel",
       Q931Frame(0, 1, false, 0x46, {q9::ChannelIdentification(3, true), {0x79, {0x80}}}),
       Q931(Restart, 0, 1, 0, 0).B(3).Class(kRestartIndicatedChannels)},
      {"RestartOfAllInterfaces", Q931Frame(0, 1, false, 0x46, {{0x79, {0x87}}}),
       Q931(Restart, 0, 1, 0, 0).Class(kRestartAllInterfaces)},
  };
}

TEST_F(RecordEvents, FromRealRecordLines) {
  for (const EventCase& c : EventCases()) {
    SCOPED_TRACE(c.name);
    const TMessageRecord record = RecordOf(c.frame, T(0));
    const std::optional<CallEvent> event = CallEventFromRecord(record);
    EXPECT_EQ(event, c.event) << record.Text("\n");
  }
}

// Every step of the scenario table as the frame that the worker and tracer-decode tests feed:
// its record gives back the step's event, so those tests run the very scenarios of the table.
TEST_F(RecordEvents, ScenarioFramesCarryTheirSteps) {
  int32_t milliseconds = 0;
  for (const Scenario& scenario : Scenarios()) {
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      SCOPED_TRACE(std::string(scenario.name) + ", step " + std::to_string(i));
      const CallEvent& step = scenario.steps[i].event;
      const ScenarioFrame frame = FrameOf(step, ++milliseconds);
      EXPECT_NE(frame.table, "other");
      const TMessageRecord record = RecordOf(frame.bytes, step.receiveTime);
      EXPECT_EQ(record.Values("Table"), frame.table);
      EXPECT_EQ(record.Values("Milliseconds"), std::to_string(milliseconds));
      std::optional<CallEvent> event = CallEventFromRecord(record);
      ASSERT_TRUE(event) << record.Text("\n");
      // LocalTime goes through its text form: equal to the millisecond.
      EXPECT_EQ(FormatCallTime(event->receiveTime), FormatCallTime(step.receiveTime));
      event->receiveTime = step.receiveTime;
      EXPECT_EQ(*event, step) << record.Text("\n");
    }
  }
}

// The worker's way: one RecordCallEvents object, records refilled frame after frame so that the
// field ids come from the first frames, and a second record object (a name table of its own, ids
// in another order) in between: every event as the names alone give it.
TEST_F(RecordEvents, ReusedAcrossRecordsByFieldId) {
  const std::vector<EventCase> cases = EventCases();
  RecordCallEvents events;
  TMessageRecord refilled, other;
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < cases.size(); ++i) {
      // The other record sees the cases backwards, so its ids differ from the refilled one's.
      const EventCase& c = cases[i];
      const EventCase& back = cases[cases.size() - 1 - i];
      SCOPED_TRACE(std::string(c.name) + " / " + back.name + " round " + std::to_string(round));
      for (auto [record, frame, expected] : {std::tuple{&refilled, &c.frame, &c.event},
                                             std::tuple{&other, &back.frame, &back.event}}) {
        const auto parsed = ParseFrame(*frame);
        ASSERT_TRUE(parsed);
        Decoder().Decode(*parsed, kController, T(0), *record);
        EXPECT_EQ(events.From(*record), *expected) << record->Text("\n");
      }
    }
}

// One real call: IAM, ACM, CPG (progress), CPG (alerting), REL from the calling side, RLC.
TEST_F(RecordEvents, RealIsupCallMakesOneRow) {
  std::ifstream in(TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
  ASSERT_TRUE(in);
  CallCorrelator correlator;
  CallTable table;
  std::vector<int64_t> ids;
  std::string line, error;
  Bytes frame;
  while (std::getline(in, line)) {
    if (ParseHexFrameLine(line, frame, error) != HexLineKind::Frame) continue;
    TFrameHeader header;
    ASSERT_TRUE(ReadFrameHeader(frame, header));
    const auto event = CallEventFromRecord(RecordOf(frame, T(header.Milliseconds / 1000.0)));
    ASSERT_TRUE(event);
    const CorrelationResult& result = correlator.Feed(*event);
    ids.push_back(result.callId.value_or(0));
    table.Apply(result);
  }
  EXPECT_EQ(ids, std::vector<int64_t>(6, 1));
  CallRow expected;
  expected.callId = 1;
  expected.networkIndicator = 3;
  expected.opc = 1024;
  expected.dpc = 0;
  expected.cic = 169;
  expected.channel = 3;
  expected.callingNumber = "89628422649";
  expected.calledNumber = "62815830528";  // without the end-of-pulsing signal
  expected.seized = T(0);
  expected.alerted = T(1);
  expected.released = T(4);
  expected.ended = T(5);
  expected.releaseCause = 16;
  expected.releaseLocation = 0;
  expected.releasedBy = ReleasedBy::Calling;
  expected.outcome = Outcome::Cancelled;
  expected.messages = 6;
  expected.controllerId = kController;
  std::vector<CallRow> rows = table.Rows();
  ASSERT_EQ(rows.size(), 1u);
  // LocalTime goes through its text form: equal to the millisecond.
  for (auto [actual, wanted] : {std::pair{&rows[0].seized, &expected.seized},
                                {&rows[0].alerted, &expected.alerted},
                                {&rows[0].released, &expected.released},
                                {&rows[0].ended, &expected.ended}}) {
    ASSERT_TRUE(*actual);
    EXPECT_EQ(FormatCallTime(**actual), FormatCallTime(**wanted));
    *actual = *wanted;
  }
  rows[0].callingDirection = rows[0].bChannel = std::nullopt;
  EXPECT_EQ(rows[0], expected);
}

}  // namespace
}  // namespace tracer::calls::test

namespace tracer::calls::test {
namespace {

// capture-sim's traffic keeps its calls coherent (an IAM or SETUP first, proper ends, frames
// with and without a label): every call begins with its seizure, MESSAGES equals the messages
// that carry the CALL_ID, and each call's end is counted once.
TEST_F(RecordEvents, SimulatorTrafficMakesCoherentCalls) {
  sim::TTrafficGenerator generator(11, {});
  CallCorrelator correlator;
  CallTable table;
  std::map<int64_t, int32_t> messagesOf;
  std::map<int64_t, int> endsOf;
  int ofNoCall = 0;
  size_t seizures = 0;
  for (int i = 0; i < 20000; ++i) {
    const sim::TSimFrame frame = generator.Next();
    seizures += frame.Name == "IAM" || frame.Name == "Q931_SETUP";
    TFrameHeader header;
    ASSERT_TRUE(ReadFrameHeader(frame.Bytes, header));
    if (!IsSignallingFrame(header.SignalType)) continue;
    const auto event = CallEventFromRecord(RecordOf(frame.Bytes, T(header.Milliseconds / 1000.0)));
    if (!event) {
      ++ofNoCall;
      continue;
    }
    const CorrelationResult& result = correlator.Feed(*event);
    if (result.callId) {
      ++messagesOf[*result.callId];
    } else {
      ++ofNoCall;
    }
    for (const CallChange& change : result.changes) endsOf[change.row.callId] += change.ended;
    table.Apply(result);
  }
  const std::vector<CallRow> rows = table.Rows();
  EXPECT_EQ(rows.size(), seizures);  // one call per IAM or SETUP the simulator sent
  std::set<Outcome> outcomes;
  for (const CallRow& row : rows) {
    SCOPED_TRACE(CsvLine(row));
    EXPECT_TRUE(row.seized);
    EXPECT_EQ(row.messages, messagesOf[row.callId]);
    EXPECT_EQ(endsOf[row.callId], row.outcome == Outcome::Open ? 0 : 1);
    outcomes.insert(row.outcome);
  }
  // The simulator's calls end every way but by a reset (its resets find idle circuits).
  EXPECT_EQ(outcomes,
            (std::set<Outcome>{Outcome::Open, Outcome::Answered, Outcome::Busy, Outcome::NoAnswer,
                               Outcome::Rejected, Outcome::Failed, Outcome::Cancelled}));
  EXPECT_GT(ofNoCall, 0);  // supervision, link tests and management
}

}  // namespace
}  // namespace tracer::calls::test
