// The whole service as its users run it: capture-sim serves traffic over loopback, the tracer
// process receives it through the transport library and stores rows in an embedded Firebird
// database made by tracer-schema. Nothing may be lost; the crash marker, the controller row,
// pause, reconnection and the heartbeat watchdog show as they should.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/ini_file.h"
#include "run_summary.h"
#include "sim_process.h"
#include "store_fixture.h"
#include "support/child_process.h"
#include "support/program_dir_fixture.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using sim::TSimProcess;
using testing::ChildProcess;
using testing::ProgramDirFixture;
using testing::kActive;
using testing::QueryRows;
using testing::ReadSummary;
using testing::Rows;
using testing::WaitUntil;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = (dir_.Dir() / "trace.fdb").string();
    ChildProcess schema(TRACER_DIST_DIR "/tracer-schema",
                        {"create", db_, "--controller", "000000000000", "127.0.0.1", "capture-sim"});
    ASSERT_EQ(schema.Wait(180s), 0);
  }

  std::unique_ptr<TSimProcess> StartSim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--listen", "127.0.0.1:" + std::to_string(port_)});
    auto sim = std::make_unique<TSimProcess>(TRACER_DIST_DIR "/capture-sim", args);
    port_ = sim->Port();
    return sim;
  }

  void WriteSettings(const std::string& extra = "") {
    std::string active;
    for (const std::string& name : kActive) active += (active.empty() ? "" : ",") + name;
    dir_.WriteFile("tracer.ini", "[Tracer1]\r\nDBFile=" + db_ + "\r\nRemoteAddr=127.0.0.1\r\nRemotePort=" +
                                     std::to_string(port_) + "\r\nActiveMessages=" + active + "\r\nProtocol=1\r\n" +
                                     extra);
  }

  std::unique_ptr<ChildProcess> StartTracer() {
    auto tracer = std::make_unique<ChildProcess>(dir_.Program(), std::vector<std::string>{"1"});
    EXPECT_TRUE(tracer->Started());
    return tracer;
  }

  int RowCount(const std::string& table) {
    return std::stoi(QueryRows(db_, "SELECT COUNT(*) FROM TBMES_" + table)[0][0]);
  }
  int TotalRows() {
    std::string sql = "SELECT 0";
    for (const std::string& name : kActive) sql += " + (SELECT COUNT(*) FROM TBMES_" + name + ")";
    return std::stoi(QueryRows(db_, sql + " FROM RDB$DATABASE")[0][0]);
  }
  int Expected(const std::map<std::string, int>& summary) {
    int total = 0;
    for (const std::string& name : kActive) total += summary.count(name) ? summary.at(name) : 0;
    return total;
  }
  int RecoveryMode() {
    return TIniFile((dir_.Dir() / "tracer.ini").string()).ReadInteger("Tracer1", "RecoveryMode", -1);
  }
  bool LogHas(const std::string& text) { return dir_.AllLogs().find(text) != std::string::npos; }

  ProgramDirFixture dir_{"tracer", ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::string db_;
  uint16_t port_ = 0;
};

TEST_F(EndToEnd, EveryFrameOfEveryActiveMessageBecomesARow) {
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim({"--seed", "7", "--count", "600", "--heartbeat", "1", "--summary-json", summary_file});
  WriteSettings();
  auto tracer = StartTracer();
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  const auto summary = ReadSummary(summary_file);
  const int expected = Expected(summary);
  ASSERT_GT(expected, 300) << sim->Output();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected; }, 120s)) << TotalRows() << " of " << expected;
  EXPECT_EQ(RecoveryMode(), 1);
  tracer->Signal(SIGTERM);
  ASSERT_EQ(tracer->Wait(60s), 0);

  for (const std::string& name : kActive) {
    EXPECT_EQ(RowCount(name), summary.count(name) ? summary.at(name) : 0) << name;
  }
  const testing::Rows controller =
      QueryRows(db_, "SELECT CONNECTED, LAST_RECOVERY_MODE, CASE WHEN DISCONNECTED_AT >= CONNECTED_AT THEN 1 ELSE 0 END "
                     "FROM TBCONTROLLERS");
  EXPECT_EQ(controller, (testing::Rows{{"0", "0", "1"}})) << "connected, then disconnected";
  EXPECT_EQ(RecoveryMode(), 0);
  EXPECT_TRUE(LogHas("Connected to 127.0.0.1 (capture-sim")) << dir_.AllLogs();
  EXPECT_TRUE(LogHas("SERVICE: Closed."));
}

TEST_F(EndToEnd, KilledRunIsReportedByTheNextStart) {
  auto sim = StartSim({"--seed", "3", "--rate", "50"});
  WriteSettings();
  {
    auto tracer = StartTracer();
    ASSERT_TRUE(WaitUntil([&] { return TotalRows() > 0; }, 60s));
    tracer->Signal(SIGKILL);
    tracer->Wait(10s);
  }
  EXPECT_EQ(RecoveryMode(), 1);
  auto tracer = StartTracer();
  ASSERT_TRUE(WaitUntil([&] { return QueryRows(db_, "SELECT LAST_RECOVERY_MODE FROM TBCONTROLLERS")[0][0] == "1"; },
                        60s));
  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
  EXPECT_EQ(RecoveryMode(), 0);
}

TEST_F(EndToEnd, PauseSecondInstanceReconnectionAndWatchdog) {
  ::setenv("TRACER_HEARTBEAT_MS", "700", 1);
  auto sim = StartSim({"--seed", "5", "--rate", "100", "--heartbeat", "0"});
  WriteSettings();
  auto tracer = StartTracer();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > 0; }, 60s));

  // The menu's Pause: frames are dropped while paused, and the status says so.
  tracer->Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("\\nPAUSED"); }, 10s)) << dir_.AllLogs();
  // Frames taken before the pause are still stored: wait until the count settles.
  int paused_at = TotalRows();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(700ms);
    const int now = TotalRows();
    if (now == paused_at) break;
    paused_at = now;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(TotalRows(), paused_at) << "nothing stored while paused";
  tracer->Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > paused_at; }, 30s));

  // A second process with the same identity is refused.
  ChildProcess second(dir_.Program(), {"1"});
  EXPECT_EQ(second.Wait(30s), 1);
  EXPECT_TRUE(LogHas("Same service is already running!"));

  // No heartbeats: the watchdog speaks, the link stays.
  ASSERT_TRUE(WaitUntil([&] { return LogHas("SERVICE: No HeartBeat signal received for 5 minutes!"); }, 10s));

  // The capture server goes away and comes back on the same port: the link reconnects by itself.
  sim->Signal(SIGTERM);
  sim->Wait(10000);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Disconnected from 127.0.0.1:"); }, 30s)) << dir_.AllLogs();
  const int before = TotalRows();
  sim = StartSim({"--seed", "6", "--rate", "100"});
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > before; }, 60s)) << dir_.AllLogs();

  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
  ::unsetenv("TRACER_HEARTBEAT_MS");
}

}  // namespace
}  // namespace tracer
