// The whole service as its users run it: capture-sim serves traffic over loopback, the tracer
// process receives it through the transport library and stores rows in an embedded Firebird
// database made by tracer-schema. Nothing may be lost; the crash marker, the controller row,
// pause, reconnection and the heartbeat watchdog show as they should.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ini_file.h"
#include "run_summary.h"
#include "sim_process.h"
#include "store/sql_script.h"
#include "store_fixture.h"
#include "support/child_process.h"
#include "support/exported_calls.h"
#include "support/program_dir_fixture.h"
#include "support/tmpfs_mount.h"
#include "support/tshark_fields.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using sim::TSimProcess;
using testing::ChildProcess;
using testing::kActive;
using testing::ProgramDirFixture;
using testing::QueryRows;
using testing::ReadSummary;
using testing::Rows;
using testing::WaitUntil;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = (dir_.Dir() / "trace.fdb").string();
    MakeDatabase(db_);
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
    dir_.WriteFile("tracer.ini",
                   "[Tracer1]\r\nDBFile=" + db_ +
                       "\r\nRemoteAddr=127.0.0.1\r\nRemotePort=" + std::to_string(port_) +
                       "\r\nActiveMessages=" + active + "\r\nProtocol=1\r\n" + extra);
  }

  std::unique_ptr<ChildProcess> StartTracer() {
    auto tracer = std::make_unique<ChildProcess>(dir_.Program(), std::vector<std::string>{"1"});
    EXPECT_TRUE(tracer->Started());
    return tracer;
  }

  int RowCount(const std::string& table) { return RowCountIn(db_, table); }
  static int RowCountIn(const std::string& db, const std::string& table) {
    return std::stoi(QueryRows(db, "SELECT COUNT(*) FROM TBMES_" + table)[0][0]);
  }
  int TotalRows() { return TotalRowsIn(db_); }
  static std::string TotalRowsSql() {
    std::string sql = "SELECT 0";
    for (const std::string& name : kActive) sql += " + (SELECT COUNT(*) FROM TBMES_" + name + ")";
    return sql + " FROM RDB$DATABASE";
  }
  static int TotalRowsIn(const std::string& db) {
    return std::stoi(QueryRows(db, TotalRowsSql())[0][0]);
  }
  // A message database made by tracer-schema, as a user makes one.
  static void MakeDatabase(const std::string& db) {
    ChildProcess schema(TRACER_DIST_DIR "/tracer-schema",
                        {"create", db, "--controller", "000000000000", "127.0.0.1", "capture-sim"});
    ASSERT_EQ(schema.Wait(180s), 0);
  }
  int Expected(const std::map<std::string, int>& summary) {
    int total = 0;
    for (const std::string& name : kActive) total += summary.count(name) ? summary.at(name) : 0;
    return total;
  }
  // Every active table holds exactly the frames the simulator sent of it.
  void ExpectRowsAsSent(const std::map<std::string, int>& summary) {
    for (const std::string& name : kActive)
      EXPECT_EQ(RowCount(name), summary.count(name) ? summary.at(name) : 0) << name;
  }
  // Ends the tracer with SIGTERM and expects a clean exit.
  static void Stop(ChildProcess& tracer) {
    tracer.Signal(SIGTERM);
    ASSERT_EQ(tracer.Wait(60s), 0);
  }
  int RecoveryMode() {
    return TIniFile((dir_.Dir() / "tracer.ini").string())
        .ReadInteger("Tracer1", "RecoveryMode", -1);
  }
  bool LogHas(const std::string& text) { return dir_.AllLogs().find(text) != std::string::npos; }
  int LogCount(const std::string& text) {
    const std::string logs = dir_.AllLogs();
    int n = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
    return n;
  }
  // The numbers of the last "Session totals:" line, by name ("stored", "waiting", ...).
  std::map<std::string, long> LastSessionTotals() {
    const std::string logs = dir_.AllLogs();
    const std::regex totals("Session totals: ([a-z]+=[0-9]+ ?)+");
    std::string line;
    for (auto it = std::sregex_iterator(logs.begin(), logs.end(), totals);
         it != std::sregex_iterator(); ++it)
      line = it->str();
    std::map<std::string, long> values;
    const std::regex pair("([a-z]+)=([0-9]+)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pair);
         it != std::sregex_iterator(); ++it)
      values[(*it)[1]] = std::stol((*it)[2]);
    return values;
  }

  // The port of the status endpoint (HttpListen=127.0.0.1:0), from the tracer's log line.
  uint16_t HttpPort() {
    const std::regex line("status page at http://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch m;
    uint16_t port = 0;
    WaitUntil(
        [&] {
          const std::string logs = dir_.AllLogs();
          if (!std::regex_search(logs, m, line)) return false;
          port = static_cast<uint16_t>(std::stoi(m[1]));
          return true;
        },
        30s);
    return port;
  }
  httplib::Result Get(uint16_t port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    return client.Get(path.c_str());
  }
  // Samples NAME{LABEL="VALUE"} N of a metrics text, by label value.
  static std::map<std::string, long> Samples(const std::string& text, const std::string& name) {
    std::map<std::string, long> values;
    const std::regex sample("^" + name + "\\{[a-z]+=\"([^\"]*)\"\\} ([0-9]+)$",
                            std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), sample);
         it != std::sregex_iterator(); ++it)
      values[(*it)[1]] = std::stol((*it)[2]);
    return values;
  }

  // The run's folder is named after the test ("Case/Param" of a table test without its '/').
  static std::string RunTag() {
    std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(tag.begin(), tag.end(), '/', '_');
    return tag;
  }

  ProgramDirFixture dir_{"tracer", RunTag()};
  std::string db_;
  uint16_t port_ = 0;
};

TEST_F(EndToEnd, EveryFrameOfEveryActiveMessageBecomesARow) {
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim(
      {"--seed", "7", "--count", "600", "--heartbeat", "1", "--summary-json", summary_file});
  WriteSettings();
  auto tracer = StartTracer();
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  const auto summary = ReadSummary(summary_file);
  const int expected = Expected(summary);
  ASSERT_GT(expected, 300) << sim->Output();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected; }, 120s))
      << TotalRows() << " of " << expected;
  EXPECT_EQ(RecoveryMode(), 1);
  tracer->Signal(SIGTERM);
  ASSERT_EQ(tracer->Wait(60s), 0);

  for (const std::string& name : kActive) {
    EXPECT_EQ(RowCount(name), summary.count(name) ? summary.at(name) : 0) << name;
  }
  const testing::Rows controller = QueryRows(db_,
                                             "SELECT CONNECTED, LAST_RECOVERY_MODE, CASE WHEN "
                                             "DISCONNECTED_AT >= CONNECTED_AT THEN 1 ELSE 0 END "
                                             "FROM TBCONTROLLERS");
  EXPECT_EQ(controller, (testing::Rows{{"0", "0", "1"}})) << "connected, then disconnected";
  EXPECT_EQ(RecoveryMode(), 0);
  EXPECT_TRUE(LogHas("Connected to 127.0.0.1 (capture-sim")) << dir_.AllLogs();
  EXPECT_TRUE(LogHas("SERVICE: Closed."));
}

// The database file does not exist yet when the tracer starts (as after a reboot, before the
// database is restored): every frame waits in the journal and becomes a row once it is there.
// Meanwhile /healthz says why it is unhealthy and the backlog metrics count what the journal
// holds: every frame taken (the signalling frames and the start information), waiting since the
// first one came; nothing, and no bytes, once the rows are stored.
TEST_F(EndToEnd, FramesSentWhileTheDatabaseIsMissingBecomeRowsWhenItArrives) {
  const std::string ready = db_;
  db_ = (dir_.Dir() / "later.fdb").string();
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim({"--seed", "7", "--count", "600", "--rate", "100", "--heartbeat", "1",
                       "--summary-json", summary_file});
  WriteSettings("HttpListen=127.0.0.1:0\r\n");
  const auto started = std::chrono::steady_clock::now();
  auto tracer = StartTracer();
  const uint16_t port = HttpPort();
  ASSERT_NE(port, 0) << dir_.AllLogs();
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Database unavailable"); }, 30s)) << dir_.AllLogs();
  auto res = Get(port, "/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(std::to_string(res->status) + " " + res->body,
            "503 database unavailable: the database cannot be reached\n");
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();

  const auto gauge = [&](const std::string& name) {
    auto metrics = Get(port, "/metrics");
    std::smatch m;
    const std::regex sample("\n" + name + " ([0-9.]+)\n");
    return metrics && std::regex_search(metrics->body, m, sample) ? std::stod(m[1]) : -1.0;
  };
  const auto received = [&] {
    long n = 0;
    for (const auto& [system, count] :
         Samples(Get(port, "/metrics")->body, "tracer_frames_received_total"))
      n += count;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return gauge("tracer_backlog_frames") == received() + 1; }, 5s))
      << gauge("tracer_backlog_frames") << " waiting, " << received() << " received";
  EXPECT_GT(gauge("tracer_backlog_bytes"), 0);
  const double age = gauge("tracer_backlog_oldest_age_seconds");
  const double since_start =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(age, since_start) << "not older than the tracer";
  EXPECT_GE(age, since_start - 3) << "the first frame came within the first seconds";

  std::filesystem::copy_file(ready, db_);  // the database arrives
  const int expected = Expected(ReadSummary(summary_file));
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected; }, 120s))
      << TotalRows() << " of " << expected << "\n"
      << dir_.AllLogs();
  EXPECT_TRUE(WaitUntil(
      [&] { return gauge("tracer_backlog_frames") == 0 && gauge("tracer_backlog_bytes") == 0; },
      5s))
      << gauge("tracer_backlog_frames") << " frames, " << gauge("tracer_backlog_bytes") << " bytes";
  EXPECT_EQ(gauge("tracer_backlog_oldest_age_seconds"), 0);
  Stop(*tracer);
  ExpectRowsAsSent(ReadSummary(summary_file));
  EXPECT_TRUE(LogHas("Database available")) << dir_.AllLogs();
}

// Killed while frames wait: the next start resumes after the last committed frame, so every
// frame is one row and none is stored twice.
TEST_F(EndToEnd, KilledUnderABacklogTheNextStartStoresEveryFrameOnce) {
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim({"--seed", "9", "--count", "20000", "--rate", "0", "--heartbeat", "1",
                       "--summary-json", summary_file});
  WriteSettings("CommitRows=200\r\nStoreConnections=2\r\n");
  auto tracer = StartTracer();
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  const int expected = Expected(ReadSummary(summary_file));
  // The batches are stored over two connections: the side's part of a commit is prepared, in
  // limbo, until the first connection's commit decides (and after a kill between the two, until
  // the next start settles it). Rows are counted past it.
  const auto committed_rows = [&] {
    return std::stoi(testing::QueryCommittedRows(db_, TotalRowsSql())[0][0]);
  };
  ASSERT_TRUE(WaitUntil([&] { return committed_rows() > 0; }, 60s));
  tracer->Signal(SIGKILL);
  tracer->Wait(30s);
  const int at_kill = committed_rows();
  EXPECT_LT(at_kill, expected) << "the kill came after everything was stored";

  auto next = StartTracer();
  ASSERT_TRUE(WaitUntil([&] { return committed_rows() >= expected; }, 180s))
      << committed_rows() << " of " << expected << "\n"
      << dir_.AllLogs();
  Stop(*next);
  ExpectRowsAsSent(ReadSummary(summary_file));
}

// A stop does not wait for the backlog: the process ends at once, the rest stays in the journal,
// and the session's totals add up.
TEST_F(EndToEnd, TerminationLeavesTheBacklogAndTheTotalsAddUp) {
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim({"--seed", "3", "--count", "20000", "--rate", "0", "--heartbeat", "1",
                       "--summary-json", summary_file});
  WriteSettings("CommitRows=100\r\n");
  auto tracer = StartTracer();
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > 0; }, 60s));
  tracer->Signal(SIGTERM);
  ASSERT_EQ(tracer->Wait(20s), 0);
  const std::regex totals(
      "Session totals: received=([0-9]+) stored=([0-9]+) inactive=([0-9]+) rejected=([0-9]+) "
      "dropped=([0-9]+) waiting=([0-9]+)");
  const std::string logs = dir_.AllLogs();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(logs, m, totals)) << logs;
  auto n = [&](int i) { return std::stol(m[i]); };
  EXPECT_LE(n(1), 20000);
  EXPECT_GT(n(6), 0) << "the stop came after the backlog was stored";
  EXPECT_EQ(n(1), n(2) + n(3) + n(4) + n(5) + n(6));
  EXPECT_EQ(n(2), TotalRows());
}

// The journal's disk holds a small part of what is sent while the database is healthy: the
// journal gives back what is committed, the segment being written included, and the link waits
// for room rather than drop a frame. Every frame becomes one row.
TEST_F(EndToEnd, AJournalOnASmallDiskLosesNothing) {
  testing::TmpfsMount disk(dir_.Dir() / "small_disk", 4u << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  // Something else takes most of the disk: about 1 MiB is left for the journal.
  std::ofstream(disk.Dir() / "filler", std::ios::binary) << std::string(3u << 20, 'x');
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim({"--seed", "11", "--count", "60000", "--rate", "0", "--heartbeat", "1",
                       "--summary-json", summary_file});
  WriteSettings("JournalDir=" + (disk.Dir() / "journal").string() + "\r\n");
  auto tracer = StartTracer();
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  const int expected = Expected(ReadSummary(summary_file));
  const auto dropping = [&] { return LogHas("new frames are dropped"); };
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected || dropping(); }, 120s))
      << TotalRows() << " of " << expected;
  ASSERT_FALSE(dropping()) << dir_.AllLogs();
  Stop(*tracer);
  ExpectRowsAsSent(ReadSummary(summary_file));
  const std::string logs = dir_.AllLogs();
  EXPECT_NE(logs.find(" dropped=0 "), std::string::npos) << logs;
  // The journal's files are the service's and its group's only.
  for (const char* name : {"journal.id", "controller.info"}) {
    const auto mode = std::filesystem::status(disk.Dir() / "journal" / name).permissions();
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write |
                                                      std::filesystem::perms::group_read)
        << name;
  }
}

// The database file is replaced under the running service (restored from a backup, say): the
// embedded engine would go on writing into the old file; the tracer notices and attaches again.
TEST_F(EndToEnd, AReplacedDatabaseFileIsAttachedAgain) {
  const std::string fresh = (dir_.Dir() / "fresh.fdb").string();
  std::filesystem::copy_file(db_, fresh);
  auto sim = StartSim({"--seed", "5", "--rate", "100", "--heartbeat", "1"});
  WriteSettings();
  auto tracer = StartTracer();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > 0; }, 60s));
  std::filesystem::rename(db_, (dir_.Dir() / "old.fdb").string());
  std::filesystem::rename(fresh, db_);
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > 0; }, 60s)) << dir_.AllLogs();
  EXPECT_TRUE(LogHas("was deleted or replaced; attaching again")) << dir_.AllLogs();
  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
}

// Faults of the database under a running service. Whatever the fault, every frame the simulator
// sent is one row in one of the database files, and a stop and a start afterwards store nothing
// again: the restarted service resumes after the last stored frame.
enum class DatabaseFault {
  kReplacedWhileBeingMade,  // moved away; an unfinished file, then tracer-schema building one
  kPositionTableLater,      // no TBJOURNALPOS at start; db/journal.sql while the service runs
};
struct DatabaseFaultCase {
  const char* name;
  DatabaseFault fault;
  std::vector<std::string> log_lines;  // in this order in the log of the first run
};
void PrintTo(const DatabaseFaultCase& c, std::ostream* out) {
  *out << c.name;
}

class DatabaseFaultTest : public EndToEnd, public ::testing::WithParamInterface<DatabaseFaultCase> {
 protected:
  // Runs the fault; returns the database files that may hold rows.
  std::vector<std::string> InjectFault(DatabaseFault fault) {
    switch (fault) {
      case DatabaseFault::kReplacedWhileBeingMade: {
        const std::string old = (dir_.Dir() / "old.fdb").string();
        std::filesystem::rename(db_, old);
        testing::CreateDatabase(db_, {});  // a file that has nothing in it yet
        EXPECT_TRUE(WaitUntil([&] { return LogHas(" is not complete yet ("); }, 30s))
            << dir_.AllLogs();
        std::filesystem::remove(db_);
        MakeDatabase(db_);  // made in place while the service keeps trying it
        return {old, db_};
      }
      case DatabaseFault::kPositionTableLater: {
        EXPECT_TRUE(WaitUntil([&] { return LogHas("TBJOURNALPOS is missing in"); }, 30s));
        fb::Attachment att = fb::Attachment::Open(db_, testing::TestConnectParams());
        RunSqlScript(att, testing::JournalSql());
        att.Detach();
        EXPECT_TRUE(WaitUntil([&] { return LogHas("TBJOURNALPOS is there now"); }, 30s))
            << dir_.AllLogs();
        return {db_};
      }
    }
    return {db_};
  }
};

TEST_P(DatabaseFaultTest, NoFrameIsStoredTwice) {
  const DatabaseFaultCase& c = GetParam();
  if (c.fault == DatabaseFault::kPositionTableLater)
    testing::Execute(db_, "DROP TABLE TBJOURNALPOS");
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim({"--seed", "11", "--count", "4000", "--rate", "600", "--heartbeat", "1",
                       "--summary-json", summary_file});
  WriteSettings("CommitRows=100\r\n");
  auto tracer = StartTracer();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > 0; }, 60s));
  const std::vector<std::string> files = InjectFault(c.fault);
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  const auto summary = ReadSummary(summary_file);
  auto stored = [&] {
    int total = 0;
    for (const std::string& file : files) total += TotalRowsIn(file);
    return total;
  };
  ASSERT_TRUE(WaitUntil([&] { return stored() >= Expected(summary); }, 120s))
      << stored() << " of " << Expected(summary) << "\n"
      << dir_.AllLogs();
  Stop(*tracer);
  const std::string first_run = dir_.AllLogs();
  size_t at = 0;
  for (const std::string& line : c.log_lines) {
    at = first_run.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << first_run;
  }

  // The next start resumes after the last stored frame: nothing is stored again.
  const int resumed = LogCount("Journal:: resuming after frame ");
  auto next = StartTracer();
  ASSERT_TRUE(WaitUntil([&] { return LogCount("Journal:: resuming after frame ") > resumed; }, 60s))
      << dir_.AllLogs();
  std::this_thread::sleep_for(1s);  // time enough to store a whole journal segment again
  Stop(*next);
  auto totals = LastSessionTotals();
  EXPECT_EQ(totals["stored"], 0) << dir_.AllLogs();
  EXPECT_EQ(totals["waiting"], 0) << dir_.AllLogs();
  for (const std::string& name : kActive) {
    int rows = 0;
    for (const std::string& file : files) rows += RowCountIn(file, name);
    EXPECT_EQ(rows, summary.count(name) ? summary.at(name) : 0) << name;
  }
  EXPECT_EQ(QueryRows(db_, "SELECT COUNT(*) FROM TBJOURNALPOS WHERE LAST_FRAME > 0")[0][0], "1")
      << "the database keeps the position";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, DatabaseFaultTest,
    ::testing::Values(
        DatabaseFaultCase{"ReplacedWhileBeingMade",
                          DatabaseFault::kReplacedWhileBeingMade,
                          {"was deleted or replaced; attaching again",
                           " is not complete yet (TBCONTROLLERS, PROC_GETCONTROLLERIDBYMAC, "
                           "PROC_CONNECT, PROC_DISCONNECT missing)",
                           "Journal:: the database holds no position of this journal; storing "
                           "resumes after frame "}},
        DatabaseFaultCase{"PositionTableLater",
                          DatabaseFault::kPositionTableLater,
                          {"DBOpen:: the journal position table TBJOURNALPOS is missing in ",
                           "Database without the journal position table TBJOURNALPOS (run "
                           "db/journal.sql): a frame may be stored twice after a crash",
                           "DBCommit:: the journal position table TBJOURNALPOS is there now: the "
                           "position is kept with every commit",
                           "Connected to 127.0.0.1 (capture-sim"}}),
    [](const ::testing::TestParamInfo<DatabaseFaultCase>& info) { return info.param.name; });

// A new database file after a stored session, with the same journal folder: it gets the frames
// that come from then on, not those the earlier database already holds.
TEST_F(EndToEnd, ANewDatabaseGetsOnlyTheFramesAfterTheEarlierDatabase) {
  const std::string first = db_;
  const std::string second = (dir_.Dir() / "second.fdb").string();
  std::filesystem::copy_file(first, second);
  const std::string summary1 = (dir_.Dir() / "summary1.json").string();
  const std::string summary2 = (dir_.Dir() / "summary2.json").string();
  for (const auto& [db, seed, summary] :
       {std::tuple{first, "13", summary1}, std::tuple{second, "14", summary2}}) {
    db_ = db;
    auto sim = StartSim({"--seed", seed, "--count", "1500", "--rate", "0", "--heartbeat", "1",
                         "--summary-json", summary});
    WriteSettings();
    auto tracer = StartTracer();
    ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
    const int expected = Expected(ReadSummary(summary));
    ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected; }, 120s))
        << TotalRows() << " of " << expected << "\n"
        << dir_.AllLogs();
    Stop(*tracer);
  }
  ExpectRowsAsSent(ReadSummary(summary2));
  db_ = first;
  ExpectRowsAsSent(ReadSummary(summary1));
  EXPECT_TRUE(
      LogHas("Journal:: the database holds no position of this journal; storing resumes "
             "after frame "))
      << dir_.AllLogs();
}

// Frames received while the database is missing keep their receive time as LocalTime: spread over
// the outage and all before the database came, not the time they were stored.
TEST_F(EndToEnd, LocalTimeIsTheReceiveTimeOfFramesThatWaited) {
  const std::string ready = db_;
  db_ = (dir_.Dir() / "later.fdb").string();
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  // 1000 frames at 250 per second: 4 s of traffic into a missing database.
  auto sim = StartSim({"--seed", "15", "--count", "1000", "--rate", "250", "--heartbeat", "1",
                       "--summary-json", summary_file});
  WriteSettings();
  auto tracer = StartTracer();
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  ASSERT_TRUE(LogHas("Database unavailable")) << dir_.AllLogs();
  std::this_thread::sleep_for(1s);
  const auto arrived = std::chrono::steady_clock::now();
  std::filesystem::copy_file(ready, db_);
  const int expected = Expected(ReadSummary(summary_file));
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected; }, 120s))
      << TotalRows() << " of " << expected << "\n"
      << dir_.AllLogs();
  Stop(*tracer);

  std::string times;
  for (const std::string& name : kActive)
    times += std::string(times.empty() ? "" : " UNION ALL ") +
             "SELECT \"LOCALTIME\" T FROM TBMES_" + name;
  const long since_arrival =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - arrived)
                            .count());
  const Rows spread = QueryRows(db_,
                                "SELECT DATEDIFF(MILLISECOND FROM MIN(T) TO MAX(T)), "
                                "DATEDIFF(MILLISECOND FROM MAX(T) TO LOCALTIMESTAMP), COUNT(*) "
                                "FROM (" +
                                    times + ")");
  ASSERT_EQ(spread[0][2], std::to_string(expected));
  EXPECT_GE(std::stol(spread[0][0]), 3000) << "spread over the 4 s the frames came in";
  EXPECT_GE(std::stol(spread[0][1]), since_arrival)
      << "the last frame's LocalTime is before the database came";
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
  ASSERT_TRUE(WaitUntil(
      [&] { return QueryRows(db_, "SELECT LAST_RECOVERY_MODE FROM TBCONTROLLERS")[0][0] == "1"; },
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
  ASSERT_TRUE(WaitUntil([&] { return LogHas("(PAUSED)"); }, 10s)) << dir_.AllLogs();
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
  ASSERT_TRUE(WaitUntil(
      [&] { return LogHas("SERVICE: No HeartBeat signal received for 5 minutes!"); }, 10s));

  // The capture server goes away and comes back on the same port: the link reconnects by itself.
  sim->Signal(SIGTERM);
  sim->Wait(10000);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Disconnected from 127.0.0.1:"); }, 30s))
      << dir_.AllLogs();
  const int before = TotalRows();
  sim = StartSim({"--seed", "6", "--rate", "100"});
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > before; }, 60s)) << dir_.AllLogs();

  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
  ::unsetenv("TRACER_HEARTBEAT_MS");
}

TEST_F(EndToEnd, MetricsCountWhatTheDatabaseHolds) {
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  auto sim = StartSim(
      {"--seed", "9", "--count", "800", "--heartbeat", "1", "--summary-json", summary_file});
  WriteSettings("HttpListen=127.0.0.1:0\r\n");
  auto tracer = StartTracer();
  const uint16_t port = HttpPort();
  ASSERT_NE(port, 0) << dir_.AllLogs();
  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  const auto summary = ReadSummary(summary_file);
  const int expected = Expected(summary);
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected; }, 120s))
      << TotalRows() << " of " << expected;

  auto res = Get(port, "/metrics");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const auto stored = Samples(res->body, "tracer_rows_stored_total");
  for (const std::string& name : kActive) {
    EXPECT_EQ(stored.count(name) ? stored.at(name) : 0, RowCount(name)) << name;
  }
  long sent = 0;
  for (const auto& [name, count] : summary) sent += count;
  long received = 0;
  for (const auto& [system, count] : Samples(res->body, "tracer_frames_received_total"))
    received += count;
  EXPECT_EQ(received, sent) << res->body;
  const auto rejected = Samples(res->body, "tracer_rows_rejected_total");
  for (const auto& [table, count] : rejected) EXPECT_EQ(count, 0) << table;
  EXPECT_NE(res->body.find("tracer_commit_rows_sum " + std::to_string(expected) + "\n"),
            std::string::npos)
      << "the commits carried every row";
  EXPECT_NE(res->body.find("tracer_controller_id 1\n"), std::string::npos);

  tracer->Signal(SIGTERM);
  ASSERT_EQ(tracer->Wait(60s), 0);
}

TEST_F(EndToEnd, HealthFollowsTheLink) {
  auto sim = StartSim({"--seed", "4", "--rate", "50"});
  WriteSettings("HttpListen=127.0.0.1:0\r\n");
  auto tracer = StartTracer();
  const uint16_t port = HttpPort();
  ASSERT_NE(port, 0) << dir_.AllLogs();
  auto health = [&] {
    auto res = Get(port, "/healthz");
    return res ? std::to_string(res->status) + " " + res->body : std::string("no answer");
  };
  ASSERT_TRUE(WaitUntil([&] { return health() == "200 ok\n"; }, 60s)) << health();

  sim->Signal(SIGTERM);
  sim->Wait(10000);
  ASSERT_TRUE(WaitUntil([&] { return health().rfind("503 link down", 0) == 0; }, 30s)) << health();
  EXPECT_EQ(health().find('\n'), health().size() - 1) << "one line";

  sim = StartSim({"--seed", "8", "--rate", "50"});
  ASSERT_TRUE(WaitUntil([&] { return health() == "200 ok\n"; }, 60s)) << health();
  auto res = Get(port, "/metrics");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("tracer_link_reconnects_total 1\n"), std::string::npos) << res->body;

  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
}

// 2,000 idle HTTP connections while frames flow: every frame still becomes a row, /healthz answers
// promptly throughout, the page stays behind its token, and the tracer's descriptors stay far
// below its limit (the endpoint holds at most HttpMaxConnections + 40 sockets).
TEST_F(EndToEnd, IdleHttpConnectionsNeitherStarveHealthNorCostFrames) {
  const std::string summary_file = (dir_.Dir() / "summary.json").string();
  dir_.WriteFile("http.token", "e2e-token\n");
  auto sim = StartSim({"--seed", "11", "--count", "1500", "--rate", "500", "--heartbeat", "1",
                       "--summary-json", summary_file});
  WriteSettings("HttpListen=127.0.0.1:0\r\nHttpToken=http.token\r\nHttpMaxConnections=32\r\n");
  auto tracer = StartTracer();
  const uint16_t port = HttpPort();
  ASSERT_NE(port, 0) << dir_.AllLogs();
  const std::string fd_dir = "/proc/" + std::to_string(tracer->Pid()) + "/fd";
  auto descriptors = [&] {
    return std::distance(std::filesystem::directory_iterator(fd_dir),
                         std::filesystem::directory_iterator());
  };
  const auto before = descriptors();

  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    idle.push_back(fd);
  }
  for (int i = 0; i < 6; ++i) {
    httplib::Client probe("127.0.0.1", port);
    probe.set_connection_timeout(2s);
    probe.set_read_timeout(2s);
    const auto start = std::chrono::steady_clock::now();
    const auto res = probe.Get("/healthz");
    ASSERT_TRUE(res) << "probe " << i;
    EXPECT_FALSE(res->body.empty()) << "a health answer, not the 503 of a full endpoint";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "probe " << i;
    // The endpoint's cap (32), waiting room (8) and triage (32), and some room for the database,
    // journal and log.
    EXPECT_LT(descriptors(), before + 32 + 8 + 32 + 24) << "probe " << i;
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(Get(port, "/status.json")->status, 401);
  httplib::Client reader("127.0.0.1", port);
  const auto status = reader.Get("/status.json", {{"Authorization", "Bearer e2e-token"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  for (const int fd : idle) ::close(fd);

  ASSERT_EQ(sim->Wait(120000), 0) << sim->Output();
  const int expected = Expected(ReadSummary(summary_file));
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() >= expected; }, 120s))
      << TotalRows() << " of " << expected;
  Stop(*tracer);
  ExpectRowsAsSent(ReadSummary(summary_file));
  EXPECT_FALSE(LogHas("Too many open files")) << dir_.AllLogs();
}

TEST_F(EndToEnd, RetentionDeletesOldRowsWhileTheServiceStores) {
  // Rows of 40 days ago (retention keeps 30) and of yesterday, put in before the service starts.
  for (const std::string table : {"IAM", "REL"}) {
    testing::Execute(db_,
                     "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 1500) DO BEGIN "
                     "INSERT INTO TBMES_" +
                         table +
                         " (\"CONTROLLERID\", \"LOCALTIME\", \"CIC\") VALUES (1, "
                         "DATEADD(IIF(:I < 1200, -40, -1) DAY TO LOCALTIMESTAMP), MOD(:I, 4000)); "
                         "I = I + 1; END END");
  }
  const std::string old_rows =
      "SELECT COUNT(*) FROM TBMES_IAM WHERE \"LOCALTIME\" < DATEADD(-30 DAY TO LOCALTIMESTAMP)";
  ASSERT_EQ(QueryRows(db_, old_rows)[0][0], "1200");
  ::setenv("TRACER_RETENTION_DELAY_MS", "1500", 1);
  auto sim = StartSim({"--seed", "12", "--rate", "200"});
  WriteSettings("HttpListen=127.0.0.1:0\r\nRetentionDays=30\r\n");
  auto tracer = StartTracer();
  ::unsetenv("TRACER_RETENTION_DELAY_MS");
  const uint16_t port = HttpPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Retention:: "); }, 60s)) << dir_.AllLogs();
  EXPECT_EQ(QueryRows(db_, old_rows)[0][0], "0");
  EXPECT_EQ(
      QueryRows(
          db_,
          "SELECT COUNT(*) FROM TBMES_REL WHERE \"LOCALTIME\" < DATEADD(-30 DAY TO LOCALTIMESTAMP)")
          [0][0],
      "0");
  EXPECT_EQ(QueryRows(db_,
                      "SELECT COUNT(*) FROM TBMES_IAM WHERE \"LOCALTIME\" < DATEADD(-12 HOUR TO "
                      "LOCALTIMESTAMP)")[0][0],
            "300")
      << "yesterday's rows stay";
  const int before = TotalRows();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > before; }, 30s))
      << "the service goes on storing";
  auto res = Get(port, "/metrics");
  ASSERT_TRUE(res);
  const auto deleted = Samples(res->body, "tracer_retention_rows_deleted_total");
  EXPECT_EQ(deleted.at("IAM"), 1200);
  EXPECT_EQ(deleted.at("REL"), 1200);
  EXPECT_NE(res->body.find("tracer_retention_runs_total 1\n"), std::string::npos);
  EXPECT_NE(res->body.find("tracer_retention_errors_total 0\n"), std::string::npos);
  EXPECT_FALSE(LogHas("Retention:: FAIL")) << dir_.AllLogs();
  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
}

// Runs a command through the shell and returns what it wrote to stdout.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The text of the element with the given id in a dumped DOM ("" when absent).
std::string ElementText(const std::string& dom, const std::string& id) {
  std::smatch m;
  const std::regex element("id=\"" + id + "\"[^>]*>([^<]*)<");
  return std::regex_search(dom, m, element) ? std::string(m[1]) : std::string();
}

TEST_F(EndToEnd, StatusPageRendersAndUpdatesInHeadlessChromium) {
  const std::string chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  auto sim = StartSim({"--seed", "21", "--rate", "50"});
  WriteSettings("HttpListen=127.0.0.1:0\r\n");
  auto tracer = StartTracer();
  const uint16_t port = HttpPort();
  ASSERT_NE(port, 0) << dir_.AllLogs();
  ASSERT_TRUE(WaitUntil([&] { return TotalRows() > 50; }, 60s));
  std::this_thread::sleep_for(3s);  // a few rate samples

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string profile = (dir_.Dir() / "chromium-profile").string();
  // The page polls every 2 s; 5 s of virtual time gives it three updates within one load.
  const std::string headless =
      chromium +
      " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" + profile +
      " --virtual-time-budget=5000 ";
  const std::string first = CommandOutput(headless + "--dump-dom " + url + " 2>/dev/null");
  ASSERT_NE(first.find("id=\"recent\""), std::string::npos) << first;
  EXPECT_EQ(ElementText(first, "controller").rfind("capture-sim", 0), 0u)
      << ElementText(first, "controller");
  EXPECT_GT(std::stod("0" + ElementText(first, "frame-rate")), 0.0)
      << ElementText(first, "frame-rate");
  EXPECT_EQ(ElementText(first, "link"), "up");
  EXPECT_GE(std::stoi("0" + ElementText(first, "updates")), 2)
      << "the page updated itself without a reload";
  const std::regex record_row(
      "<tr><td>[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+</td><td>[A-Z0-9_]+</td><td>(CIC|CR) "
      "[0-9]+</td>");
  const auto records = std::distance(std::sregex_iterator(first.begin(), first.end(), record_row),
                                     std::sregex_iterator());
  EXPECT_EQ(records, 20) << first;
  // The routes of the simulator's ended calls, worst answer-seizure ratio first.
  const std::regex route_row(
      "<tr><td>(ISUP|Q931)</td><td>[0-9-]+(:[0-9-]+&gt;[0-9-]+|/[0-9-]+)</td><td class=\"num\">"
      "[1-9][0-9]*</td><td class=\"num\">[0-9.]+ %</td>");
  EXPECT_TRUE(std::regex_search(first, route_row)) << first;

  std::this_thread::sleep_for(2s);
  const std::string second = CommandOutput(headless + "--dump-dom " + url + " 2>/dev/null");
  EXPECT_NE(ElementText(first, "totals"), ElementText(second, "totals"))
      << "counters move between two loads";

  const std::filesystem::path artefacts =
      std::filesystem::path(TRACER_DIST_DIR).parent_path() / "artefacts";
  std::filesystem::create_directories(artefacts);
  const std::filesystem::path shot = artefacts / "status-page.png";
  std::filesystem::remove(shot);
  CommandOutput(headless + "--hide-scrollbars --window-size=1280,1000 --screenshot=" +
                shot.string() + " " + url + " 2>/dev/null");
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);

  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
}

// The call pages in a browser: a known call (stored the day before, with its seven messages in the
// tables tracer-schema made) is found on the search page by a suffix of its number and by its
// cause; its page draws seven arrows in order with their labels, and a link to one message opens
// with that message's row in the panel.
TEST_F(EndToEnd, CallPagesFindAndDrawACallInHeadlessChromium) {
  const std::string chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  const std::string common = "\"LOCALTIME\", \"DIRECTION\", \"OPC\", \"DPC\", \"CIC\", \"CALL_ID\"";
  const auto row = [&](const std::string& table, const std::string& time, int direction,
                       const std::string& more_columns, const std::string& more_values) {
    const bool forward = direction == 0;
    return "INSERT INTO TBMES_" + table + " (" + common + more_columns + ") VALUES ('2026-12-14 " +
           time + "', " + std::to_string(direction) + ", " +
           (forward ? "1001, 2002" : "2002, 1001") + ", 77, 900001" + more_values + ");\n";
  };
  std::string sql =
      "INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLINGNUMBER, CALLEDNUMBER, SEIZED, "
      "ALERTED, RELEASED, ENDED, RELEASECAUSE, RELEASEDBY, OUTCOME, MESSAGES, CALLINGDIRECTION) "
      "VALUES (900001, 'ISUP', 1001, 2002, 77, '4930999000', '49305123456', "
      "'2026-12-14 10:00:00', '2026-12-14 10:00:01', '2026-12-14 10:00:31', "
      "'2026-12-14 10:00:31.5', 18, 'CALLED', 'NOANSWER', 7, 0);\n";
  sql +=
      row("IAM", "10:00:00", 0, ", \"CALLINGPARTYNUMBER__DIGITS\", \"CALLEDPARTYNUMBER__DIGITS\"",
          ", '4930999000', '4930512'");
  sql += row("SAM", "10:00:00.3", 0, ", \"SUBSEQUENTNUMBER__DIGITS\"", ", '3456'");
  sql += row("ACM", "10:00:01", 1, "", "");
  sql += row("CPG", "10:00:05", 1, ", \"EVENTINFO__EVENT\"", ", 2");
  sql += row("REL", "10:00:31", 1, ", \"CAUSEINDICATORS__CAUSEVALUE\"", ", 18");
  sql += row("RLC", "10:00:31.5", 0, "", "");
  // A message of no call between them.
  sql += "INSERT INTO TBMES_ACM (\"LOCALTIME\", \"CIC\") VALUES ('2026-12-14 10:00:02', 78);\n";
  // The seventh: a CPG stored within the same millisecond as the REL (the call's phases order
  // them).
  sql += row("CPG", "10:00:31", 1, ", \"EVENTINFO__EVENT\"", ", 3");
  // Calls whose rows hold real frames, for the export link (call 7: ISUP, five messages).
  sql += testing::ExportCallsSql();
  {
    fb::Attachment att = fb::Attachment::Open(db_, testing::TestConnectParams());
    RunSqlScript(att, sql);
    att.Detach();
  }
  dir_.WriteFile("http.token", "tok-1\n");
  auto sim = StartSim({"--seed", "21", "--rate", "5"});
  WriteSettings("HttpListen=127.0.0.1:0\r\nHttpToken=http.token\r\n");
  auto tracer = StartTracer();
  const uint16_t port = HttpPort();
  ASSERT_NE(port, 0) << dir_.AllLogs();

  const std::string site = "http://u:tok-1@127.0.0.1:" + std::to_string(port);
  const std::string headless = chromium +
                               " --headless --no-sandbox --disable-gpu --no-first-run "
                               "--user-data-dir=" +
                               (dir_.Dir() / "chromium-profile").string() +
                               " --virtual-time-budget=2000 --dump-dom ";
  const auto page = [&](const std::string& path) {
    return CommandOutput(headless + "'" + site + path + "' 2>/dev/null");
  };
  const auto all = [](const std::string& dom, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), re); it != std::sregex_iterator();
         ++it)
      found.push_back((*it)[1].str());
    return found;
  };
  const std::string day = "from=2026-12-14T00:00:00&to=2026-12-15T00:00:00";
  const std::string result_row = "<tr class=\"call\" data-id=\"([0-9]+)\"";
  // A suffix of the called number (the SAM completed it), dialled with a blank; then the cause.
  std::string dom = page("/calls?" + day + "&number=512%203456");
  EXPECT_EQ(all(dom, result_row), std::vector<std::string>{"900001"}) << dom;
  EXPECT_NE(dom.find("<a href=\"/calls/900001\">900001</a>"), std::string::npos) << dom;
  dom = page("/calls?" + day + "&cause=18");
  EXPECT_EQ(all(dom, result_row), std::vector<std::string>{"900001"}) << dom;
  EXPECT_NE(dom.find("18 No user responding"), std::string::npos) << dom;

  dom = page("/calls/900001#msg-5");
  EXPECT_EQ(all(dom, "<g class=\"msg [a-z ]+\" data-index=\"([0-9]+)\""),
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}))
      << dom;
  EXPECT_EQ(
      all(dom, "<text class=\"label\"[^>]*>([^<]*)</text>"),
      (std::vector<std::string>{"IAM 4930999000 -&gt; 4930512", "SAM 3456", "ACM", "CPG progress",
                                "CPG in-band info", "REL cause 18 No user responding", "RLC"}))
      << dom;
  EXPECT_EQ(all(dom, "<text class=\"offset\"[^>]*>([^<]*)</text>"),
            (std::vector<std::string>{"+0 ms", "+300 ms", "+1000 ms", "+5000 ms", "+31000 ms",
                                      "+31000 ms", "+31500 ms"}));
  EXPECT_EQ(all(dom, "data-way=\"([a-z]+)\""),
            (std::vector<std::string>{"right", "right", "left", "left", "left", "left", "right"}));
  // The linked message is chosen and its row shown, by the page's script.
  EXPECT_EQ(all(dom, "<g class=\"msg [a-z]+ chosen\" data-index=\"([0-9]+)\""),
            std::vector<std::string>{"5"});
  EXPECT_EQ(ElementText(dom, "fields-title"), "REL 2026-12-14T10:00:31.0000");
  EXPECT_NE(dom.find("<th>CAUSEINDICATORS__CAUSEVALUE</th><td>18</td>"), std::string::npos) << dom;

  // The ladder's export link gives the call's messages as tshark reads them: types, CIC, digits,
  // cause, and the stored local times as UTC to the microsecond.
  if (testing::HaveTshark()) {
    dom = page("/calls/7");
    const std::vector<std::string> links = all(dom, "<a [^>]*href=\"(/calls/7\\.pcap)\"");
    ASSERT_EQ(links, std::vector<std::string>{"/calls/7.pcap"}) << dom;
    httplib::Client client("127.0.0.1", port);
    client.set_basic_auth("u", "tok-1");
    const httplib::Result got = client.Get(links[0].c_str());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200) << got->body;
    const std::string file = (dir_.Dir() / "call-7.pcap").string();
    std::ofstream(file, std::ios::binary) << got->body;
    testing::TsharkRun run = testing::TsharkFields(file, testing::ExportedFields());
    ASSERT_EQ(run.exit_code, 0);
    std::vector<std::vector<std::string>> expected;
    for (const testing::ExportedPacket& p : testing::ExportedPackets()) {
      if (p.fields[3].empty()) continue;  // the Q.931 call's
      std::tm local{};
      local.tm_year = 2026 - 1900;
      local.tm_mon = 11;
      local.tm_mday = 15;
      local.tm_hour = std::stoi(std::string(p.time).substr(0, 2));
      local.tm_min = std::stoi(std::string(p.time).substr(3, 2));
      local.tm_sec = std::stoi(std::string(p.time).substr(6, 2));
      local.tm_isdst = -1;
      expected.push_back({std::to_string(std::mktime(&local)) + std::string(p.time).substr(8)});
      expected.back().insert(expected.back().end(), p.fields.begin(), p.fields.end());
    }
    for (auto& r : run.rows) r[0] = r[0].substr(0, r[0].find('.') + 7);
    EXPECT_EQ(run.rows, expected);
  }

  // A picture of the page beside the build, for a look by eye.
  const std::filesystem::path artefacts =
      std::filesystem::path(TRACER_DIST_DIR).parent_path() / "artefacts";
  std::filesystem::create_directories(artefacts);
  const std::filesystem::path shot = artefacts / "call-page.png";
  std::filesystem::remove(shot);
  CommandOutput(chromium +
                " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                (dir_.Dir() / "chromium-profile").string() +
                " --hide-scrollbars --window-size=1280,900 --screenshot=" + shot.string() + " '" +
                site + "/calls/900001#msg-5' 2>/dev/null");
  EXPECT_TRUE(std::filesystem::exists(shot));

  tracer->Signal(SIGTERM);
  EXPECT_EQ(tracer->Wait(60s), 0);
}

}  // namespace
}  // namespace tracer
