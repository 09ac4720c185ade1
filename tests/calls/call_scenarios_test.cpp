// Call scenarios of both protocols through the correlator: every message's CALL_ID and every
// column of every call row, plus what must hold for any sequence (a call is inserted once, its
// end counted once, MESSAGES equal to the messages that carry its CALL_ID). The same table runs
// again with a restart in the middle of each scenario, the open calls read back from the rows.
#include "call_scenarios.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "call_test_support.h"
#include "calls/call_correlator.h"
#include "calls/call_csv.h"

namespace tracer::calls::test {
namespace {

using enum CallMessage;

// Feeds steps into a correlator, keeping the latest row of every call and checking what must
// hold for any sequence of messages.
class Recorder {
 public:
  void Feed(CallCorrelator& correlator, const Step& step, size_t index) {
    const CorrelationResult& result = correlator.Feed(step.event);
    EXPECT_EQ(result.callId.value_or(0), step.callId) << "step " << index;
    if (result.callId) ++messagesOf_[*result.callId];
    for (const CallChange& change : result.changes) {
      const int64_t id = change.row.callId;
      EXPECT_EQ(change.created, !rows_.contains(id)) << "call " << id << ", step " << index;
      if (change.ended) {
        EXPECT_FALSE(endCounted_[id]) << "end counted twice, call " << id;
        endCounted_[id] = true;
      }
      rows_.insert_or_assign(id, change.row);
    }
  }

  // Every column of every call.
  void Check(const std::vector<CallRow>& expected) {
    std::vector<CallRow> actual;
    for (const auto& [id, row] : rows_) actual.push_back(row);
    EXPECT_EQ(actual, expected);
    for (const auto& [id, row] : rows_) {
      EXPECT_EQ(row.messages, messagesOf_[id]) << "MESSAGES of call " << id;
      EXPECT_EQ(endCounted_[id], row.outcome != Outcome::Open) << "end of call " << id;
    }
  }

  // The rows a restart reads back from the call table: those without ENDED, every column.
  std::vector<CallRow> OpenRows() const {
    std::vector<CallRow> open;
    for (const auto& [id, row] : rows_)
      if (!row.ended) open.push_back(row);
    return open;
  }
  int64_t LastCallId() const { return rows_.empty() ? 0 : rows_.rbegin()->first; }

 private:
  std::map<int64_t, CallRow> rows_;
  std::map<int64_t, int32_t> messagesOf_;
  std::map<int64_t, bool> endCounted_;
};

class CallScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(CallScenarios, CallIdsAndRows) {
  const Scenario& s = GetParam();
  CallCorrelator correlator;
  Recorder recorder;
  for (size_t i = 0; i < s.steps.size(); ++i) recorder.Feed(correlator, s.steps[i], i);
  recorder.Check(s.rows);
  size_t open = 0;
  for (const CallRow& row : s.rows) open += !row.ended && row.outcome == Outcome::Open;
  EXPECT_LE(correlator.OpenCalls(), s.rows.size());
  EXPECT_GE(correlator.OpenCalls(), open);
}

// A restart after every step: the open rows are read back into a new correlator seeded with the
// largest CALL_ID, and every scenario goes on to the same rows.
TEST_P(CallScenarios, GoOnAfterARestart) {
  const Scenario& s = GetParam();
  for (size_t cut = 1; cut < s.steps.size(); ++cut) {
    SCOPED_TRACE("restart after step " + std::to_string(cut - 1));
    Recorder recorder;
    {
      CallCorrelator before;
      for (size_t i = 0; i < cut; ++i) recorder.Feed(before, s.steps[i], i);
    }
    CallCorrelator after({}, recorder.LastCallId());
    after.LoadOpenCalls(recorder.OpenRows());
    for (size_t i = cut; i < s.steps.size(); ++i) recorder.Feed(after, s.steps[i], i);
    recorder.Check(s.rows);
  }
}

// What lets the worker and tracer-decode tests run the whole table at once (Placed) and find
// the step that set each time: circuits and D-channels within the scenario's share, the steps of
// a scenario at distinct times.
TEST(CallScenarioTable, FitsItsShareOfCircuitsAndChannels) {
  EXPECT_LE(Scenarios().size() * kScenarioCics, 4096u) << "a CIC has 12 bits";
  for (const Scenario& s : Scenarios()) {
    std::set<double> times;
    for (const Step& step : s.steps) {
      const CallEvent& e = step.event;
      if (ProtocolOf(e.message) == Protocol::Isup) {
        EXPECT_LT(e.cic + e.range, kScenarioCics) << s.name;
      } else {
        EXPECT_LT(e.channel, kScenarioChannels) << s.name;
      }
      EXPECT_TRUE(times.insert(e.receiveTime).second) << s.name << ": two steps at one time";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, CallScenarios, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tracer::calls::test
