// The call scenario table (tests/calls/call_scenarios.h) as frames through the capture worker
// into a real embedded database: every column of every TBCALLS row, every message row's CALL_ID
// and the calls counted as ended. The scenarios run side by side in one database and one worker
// (Placed: each on circuits and D-channels of its own). The worker takes each frame's receive
// time, so a call's time columns are compared with the LocalTime of the message row that set
// them (the step at that time in the table), each frame received in a millisecond of its own.
// The same again with a restart of the worker halfway through every scenario.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "../support/child_process.h"
#include "../support/shipped_decoder.h"
#include "call_scenarios.h"
#include "calls/call_row.h"
#include "capture/capture.h"
#include "common/hex_string.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/settings.h"
#include "scenario_frames.h"
#include "store/firebird_store.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using calls::CallRow;
using calls::test::PlacedScenario;
using calls::test::Scenario;
using calls::test::ScenarioFrame;
using testing::QueryRows;
using testing::Rows;

constexpr const char* kNull = "<null>";

std::vector<uint8_t> Bytes(const std::string& hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.Data.begin(), h.Data.end()};
}

// A number's search digits (CALLINGREV, CALLEDREV): digits only, leading zeros dropped, reversed.
std::string SearchDigits(const std::optional<std::string>& number) {
  std::string digits;
  for (const char c : number.value_or(""))
    if (c >= '0' && c <= '9' && (!digits.empty() || c != '0')) digits += c;
  if (digits.empty()) return kNull;
  return {digits.rbegin(), digits.rend()};
}

// The first search digit (CALLINGSFX, CALLEDSFX).
std::string SuffixKey(const std::string& digits) {
  return digits == kNull ? digits : digits.substr(0, 1);
}

// The expected TBCALLS row as its columns' text; `timeOf` gives the LocalTime text of the
// message row of the step at each time of the table.
std::vector<std::string> ExpectedColumns(const CallRow& row,
                                         const std::map<double, std::string>& timeOf) {
  std::vector<std::string> columns = calls::test::ColumnTexts(
      row,
      [&](double t) {
        const auto it = timeOf.find(t);
        return it == timeOf.end() ? std::string("no step at this time") : it->second;
      },
      kNull);
  // The search columns that the database keeps beside the call's own.
  columns.push_back(SearchDigits(row.callingNumber));
  columns.push_back(SearchDigits(row.calledNumber));
  columns.push_back(SuffixKey(columns[columns.size() - 2]));
  columns.push_back(SuffixKey(columns[columns.size() - 2]));
  return columns;
}

// One step of one placed scenario, in the order the worker gets them.
struct Fed {
  size_t run = 0;
  size_t step = 0;
};

class CaptureCallScenarios : public ::testing::Test {
 protected:
  static constexpr int32_t kControllerId = 1;  // the only controller of the database

  void SetUp() override {
    db_ = dir_.file("trace.fdb");
    testing::ChildProcess schema(
        TRACER_DIST_DIR "/tracer-schema",
        {"create", db_, "--controller", "000000000000", "127.0.0.1", "loopback capture"});
    ASSERT_EQ(schema.Wait(120s), 0);
    runs_ = calls::test::PlaceAllScenarios(kControllerId);
    for (const PlacedScenario& run : runs_) {
      for (const ScenarioFrame& frame : run.frames) tables_.insert(frame.table);
      frames_ += run.frames.size();
      calls_ += run.scenario.rows.size();
    }
    settings_.DBFile = db_;
    settings_.JournalDir = dir_.file("journal");
    settings_.RemoteAddr = "127.0.0.1";
    settings_.RecoveryMode = 1;
    settings_.Protocol = 1;
    for (const std::string& table : tables_) settings_.ActiveMessages += table + ",";
    SetLogConfig({.instance = settings_.InstanceNumber, .level = settings_.Protocol});
  }
  void TearDown() override { SetLogConfig({}); }

  // One worker session: start information, then the steps, each frame stamped in a millisecond
  // of its own (the receive times, LocalTime kept to the millisecond, tell every step apart)
  // and all appended with one write (the worker takes them in few batches).
  void Session(const std::vector<Fed>& steps) {
    TCapture capture(testing::ShippedDecoder(), CaptureSettings::From(settings_), metrics_,
                     MakeFirebirdStore(StoreConfigFrom(settings_, &metrics_)));
    const auto startInfo = Bytes("05 00 00 00 00 00 00 00 00 01 00 02 00 2A 00 05 68 65 6C 6C 6F");
    capture.AddFrame(startInfo.data(), static_cast<uint32_t>(startInfo.size()));
    auto now = [] {
      return std::chrono::time_point_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now());
    };
    for (const Fed& fed : steps) {
      const auto before = now();
      while (now() == before) std::this_thread::sleep_for(200us);
      capture.StageFrame(runs_[fed.run].frames[fed.step].bytes);
    }
    capture.FlushFrames();
    ASSERT_TRUE(testing::WaitUntil([&] { return capture.QueueCount() == 0; }, 60s))
        << ::testing::PrintToString(log_.Lines());
    capture.Terminate();
    capture.WaitFor();
    ASSERT_EQ(capture.ControllerID(), kControllerId);
  }

  // The CALL_IDs as the worker gives them when the steps come in `order`: by first message.
  void NumberCallsInOrder(const std::vector<Fed>& order) {
    std::map<std::pair<size_t, int64_t>, int64_t> renumbered;
    int64_t last = 0;
    for (const Fed& fed : order) {
      const int64_t id = runs_[fed.run].scenario.steps[fed.step].callId;
      if (id != 0 && !renumbered.contains({fed.run, id})) renumbered[{fed.run, id}] = ++last;
    }
    for (size_t r = 0; r < runs_.size(); ++r) {
      for (calls::test::Step& step : runs_[r].scenario.steps)
        if (step.callId != 0) step.callId = renumbered.at({r, step.callId});
      for (CallRow& row : runs_[r].scenario.rows) row.callId = renumbered.at({r, row.callId});
    }
  }

  // Every message row's CALL_ID, every TBCALLS row, every ended call counted once.
  void ExpectTheTable() {
    // Every message row: its frame's Milliseconds, CALL_ID and LocalTime.
    std::string sql;
    for (const std::string& table : tables_)
      sql += std::string(sql.empty() ? "" : " UNION ALL ") +
             "SELECT MILLISECONDS, CALL_ID, CAST(\"LOCALTIME\" AS VARCHAR(30)) FROM TBMES_" + table;
    const Rows messages = QueryRows(db_, sql + " ORDER BY 1");
    ASSERT_EQ(messages.size(), frames_) << "one row per frame";
    std::set<std::string> localTimes;
    for (const auto& message : messages) localTimes.insert(message.at(2));
    ASSERT_EQ(localTimes.size(), frames_) << "each frame received in a millisecond of its own";
    // Every column of TBCALLS, as text, in the table's order.
    std::string columns;
    for (const auto& field :
         QueryRows(db_,
                   "SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                   "'TBCALLS' ORDER BY RDB$FIELD_POSITION"))
      columns += (columns.empty() ? "CAST(" : ", CAST(") + field.at(0) + " AS VARCHAR(40))";
    const Rows callRows = QueryRows(db_, "SELECT " + columns + " FROM TBCALLS ORDER BY CALL_ID");
    std::map<int64_t, std::vector<std::string>> actual;
    for (const auto& row : callRows) actual[std::stoll(row.at(0))] = row;

    std::map<std::pair<std::string, std::string>, uint64_t> ended;
    for (const PlacedScenario& run : runs_) {
      const Scenario& s = run.scenario;
      SCOPED_TRACE(s.name);
      std::map<double, std::string> timeOf;
      for (size_t i = 0; i < s.steps.size(); ++i) {
        const std::vector<std::string>& message = messages.at(run.firstMs - 1 + i);
        ASSERT_EQ(message.at(0), std::to_string(run.firstMs + static_cast<int32_t>(i)));
        const int64_t callId = s.steps[i].callId;
        EXPECT_EQ(message.at(1), callId ? std::to_string(callId) : kNull)
            << "CALL_ID of step " << i << " (" << run.frames[i].table << ")";
        timeOf[s.steps[i].event.receiveTime] = message.at(2);
      }
      for (const CallRow& row : s.rows) {
        const auto it = actual.find(row.callId);
        EXPECT_EQ(it == actual.end() ? std::vector<std::string>{} : it->second,
                  ExpectedColumns(row, timeOf));
        if (row.outcome != calls::Outcome::Open)
          ++ended[{std::string(calls::ProtocolName(row.protocol)),
                   std::string(calls::OutcomeName(row.outcome))}];
      }
    }
    EXPECT_EQ(callRows.size(), calls_) << "no call row beyond the table's";

    // tracer_calls_total: each ended call counted once, by protocol and outcome.
    const metrics::Snapshot snapshot = metrics_.Read();
    std::map<std::pair<std::string, std::string>, uint64_t> counted;
    for (size_t p = 0; p < metrics::kCallProtocolCount; ++p)
      for (size_t o = 0; o < metrics::kCallOutcomeCount; ++o)
        if (snapshot.calls_ended[p][o] != 0)
          counted[{std::string(metrics::kCallProtocols[p]),
                   std::string(metrics::kCallOutcomes[o])}] = snapshot.calls_ended[p][o];
    EXPECT_EQ(counted, ended);
  }

  testing::LogCapture log_;
  testing::TempDir dir_{"capture_call_scenarios"};
  std::string db_;
  Settings settings_;
  metrics::Registry metrics_;
  std::vector<PlacedScenario> runs_;
  std::set<std::string> tables_;
  size_t frames_ = 0;
  size_t calls_ = 0;
};

TEST_F(CaptureCallScenarios, EveryCallRowAndMessageCallIdInTheDatabase) {
  std::vector<Fed> all;
  for (size_t r = 0; r < runs_.size(); ++r)
    for (size_t i = 0; i < runs_[r].frames.size(); ++i) all.push_back({r, i});
  ASSERT_NO_FATAL_FAILURE(Session(all));
  ExpectTheTable();
}

// The service stops when every scenario is half through and starts again: the open calls are
// read back from TBCALLS and go on in their rows, to the same table (CALL_IDs in the order the
// calls began), each end counted once over both sessions.
TEST_F(CaptureCallScenarios, SameTableWithARestartHalfwayThroughEveryScenario) {
  std::vector<Fed> before, after;
  for (size_t r = 0; r < runs_.size(); ++r) {
    const size_t half = runs_[r].frames.size() / 2;
    for (size_t i = 0; i < runs_[r].frames.size(); ++i)
      (i < half ? before : after).push_back({r, i});
  }
  std::vector<Fed> order = before;
  order.insert(order.end(), after.begin(), after.end());
  NumberCallsInOrder(order);
  ASSERT_NO_FATAL_FAILURE(Session(before));
  ASSERT_NO_FATAL_FAILURE(Session(after));
  ExpectTheTable();
}

}  // namespace
}  // namespace tracer
