// The whole service (capture-sim -> transport library -> tracer) storing through a database
// server of the test's own, the same cases over both kinds: a Firebird server and a PostgreSQL
// 15 server, the tracer as a least-privilege login that tracer-schema gave a tracer's rights. Every
// message type capture-sim sends gives exactly its count of rows, through a server stopped for 20
// s, through a SIGKILL of the tracer and its restart, and through a hung server (reported within
// DbTimeoutS, the stop not held), and while retention removes old rows.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callsearch/call_export.h"
#include "run_summary.h"
#include "sim_process.h"
#include "store/pg_client.h"
#include "store_fixture.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/firebird_server.h"
#include "support/postgres_server.h"
#include "support/program_dir_fixture.h"
#include "support/require_postgres.h"
#include "traffic_generator.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using testing::CommandRun;
using testing::kActive;
using testing::ReadSummary;

enum class Kind { Firebird, Postgres };

// A database server with a message database made by tracer-schema, and the tracer's login.
class DatabaseServer {
 public:
  virtual ~DatabaseServer() = default;
  // The tracer.ini lines that point the tracer at the database as its login.
  virtual std::string Settings() const = 0;
  // Rows of one message table, of some (one query), and of every active one.
  long Rows(const std::string& message) { return Sum({message}); }
  long Sum(const std::vector<std::string>& messages) {
    std::string sql = "SELECT 0";
    for (const std::string& name : messages) sql += " + (SELECT COUNT(*) FROM TBMES_" + name + ")";
    return std::stol(Select(sql + OneRowFrom()).at(0).at(0));
  }
  long Total() { return Sum(kActive); }
  // What a SELECT without a table needs (Firebird: FROM RDB$DATABASE).
  virtual std::string OneRowFrom() const = 0;
  // Every row of a query as the database's owner, each column as text ("<null>" for NULL).
  virtual testing::Rows Select(const std::string& sql) = 0;
  // The controller's CONNECTED and LAST_RECOVERY_MODE.
  virtual std::string ControllerState() = 0;
  // Open connections of the tracer's login.
  virtual long TracerSessions() = 0;
  virtual void Stop() = 0;  // orderly stop; the same port again with Start
  virtual void Start() = 0;
  virtual void Freeze() = 0;  // SIGSTOP: connections stay open, nothing answers
  virtual void Thaw() = 0;

  // The message tables that get rows of 40 days ago, and those rows: `rows` per table.
  static inline const std::vector<std::string> kOldTables = {"IAM", "ACM", "ANM", "REL", "RLC"};
  virtual void PutOldRows(int rows) = 0;
  // Rows older than 30 days in those tables.
  virtual long OldRows() = 0;
  // Where rows are kept by day (PostgreSQL's partitions): how many of those tables still have one
  // for the day 40 days ago; -1 where there are none.
  virtual long OldPartitions() = 0;
};

CommandRun RunSchemaTool(const std::string& args) {
  return testing::RunCommand("'" TRACER_DIST_DIR "/tracer-schema' " + args + " 2>&1");
}

class FirebirdDatabase final : public DatabaseServer {
 public:
  FirebirdDatabase() : server_("e2e"), db_(server_.Database("trace.fdb")) {
    server_.CreateUser(kLogin, kPassword);
    const CommandRun create =
        RunSchemaTool("create '" + db_ + "' --user SYSDBA --password " + server_.SysdbaPassword() +
                      " --controller 000000000000 127.0.0.1 capture-sim --grant-user " + kLogin);
    if (create.exit_code != 0) throw std::runtime_error("tracer-schema create: " + create.out);
  }
  std::string Settings() const override {
    return "DBFile=" + db_ + "\r\nDBUser=" + kLogin + "\r\nDBPass=" + kPassword + "\r\n";
  }
  std::string OneRowFrom() const override { return " FROM RDB$DATABASE"; }
  // What is committed: a tracer storing over two connections keeps the newest rows of one of
  // them in limbo for a moment (and after a kill until its next start).
  testing::Rows Select(const std::string& sql) override {
    return testing::QueryCommittedRows(db_, sql, server_.Sysdba());
  }
  fb::Attachment Attach() { return fb::Attachment::Open(db_, server_.Sysdba()); }
  std::string ControllerState() override {
    const testing::Rows r = testing::QueryRows(
        db_, "SELECT CONNECTED, LAST_RECOVERY_MODE FROM TBCONTROLLERS", server_.Sysdba());
    return r.size() == 1 ? r[0][0] + "," + r[0][1] : "rows: " + std::to_string(r.size());
  }
  long TracerSessions() override {
    return std::stol(Query("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$USER = 'TRACER_W'"));
  }
  void Stop() override { server_.Stop(); }
  void Start() override { server_.Start(); }
  void Freeze() override { server_.Freeze(); }
  void Thaw() override { server_.Thaw(); }
  void PutOldRows(int rows) override {
    for (const std::string& t : kOldTables)
      testing::Execute(db_,
                       "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
                           std::to_string(rows) + ") DO BEGIN INSERT INTO TBMES_" + t +
                           " (CONTROLLERID, \"LOCALTIME\", CIC) VALUES (1, DATEADD(-40 DAY TO "
                           "LOCALTIMESTAMP), MOD(:I, 4000)); I = I + 1; END END",
                       server_.Sysdba());
  }
  long OldRows() override {
    long n = 0;
    for (const std::string& t : kOldTables)
      n += std::stol(Query("SELECT COUNT(*) FROM TBMES_" + t +
                           " WHERE \"LOCALTIME\" < DATEADD(-30 DAY TO LOCALTIMESTAMP)"));
    return n;
  }
  long OldPartitions() override { return -1; }

 private:
  static constexpr const char* kLogin = "tracer_w";
  static constexpr const char* kPassword = "TracerW2024";
  std::string Query(const std::string& sql) {
    return testing::QueryRows(db_, sql, server_.Sysdba()).at(0).at(0);
  }
  testing::FirebirdServer server_;
  std::string db_;
};

class PostgresDatabase final : public DatabaseServer {
 public:
  // The database's owner makes the objects; the tracer stores as a login of its own with only
  // a tracer's rights (tracer-schema's --grant-user).
  PostgresDatabase() : server_("e2e") {
    server_.ConnectSuperuser().Exec(std::string("CREATE ROLE ") + kLogin + " LOGIN PASSWORD " +
                                    pg::QuoteLiteral(kPassword));
    const std::string pw = PasswordFile();
    const CommandRun create =
        RunSchemaTool("create '" + server_.Uri() + "?sslmode=disable' --password-file '" + pw +
                      "' --controller 000000000000 127.0.0.1 capture-sim --grant-user " + kLogin);
    std::filesystem::remove(pw);
    if (create.exit_code != 0) throw std::runtime_error("tracer-schema create: " + create.out);
  }
  std::string Settings() const override {
    return "DBFile=postgresql://" + std::string(kLogin) +
           "@127.0.0.1:" + std::to_string(server_.Port()) + "/" +
           testing::PostgresServer::kDatabase + "?sslmode=disable\r\nDBPass=" + kPassword + "\r\n";
  }
  std::string OneRowFrom() const override { return ""; }
  testing::Rows Select(const std::string& sql) override {
    return testing::ResultRows(server_.Connect().Query(sql));
  }
  std::string ControllerState() override {
    const pg::Result r =
        server_.Connect().Query("SELECT connected, last_recovery_mode FROM tbcontrollers");
    return r.Rows() == 1 ? std::string(r.Value(0, 0)) + "," + std::string(r.Value(0, 1))
                         : "rows: " + std::to_string(r.Rows());
  }
  long TracerSessions() override {
    return std::stol(std::string(server_.ConnectSuperuser()
                                     .Query(std::string("SELECT count(*) FROM pg_stat_activity "
                                                        "WHERE usename = '") +
                                            kLogin + "'")
                                     .Value(0, 0)));
  }
  void Stop() override { server_.Stop(); }
  void Start() override { server_.Start(); }
  void Freeze() override { server_.Freeze(); }
  void Thaw() override { server_.Thaw(); }
  void PutOldRows(int rows) override {
    pg::Connection owner = server_.Connect();
    owner.Exec("SELECT tracer_make_day_partitions(current_date - 40, 1)");
    for (const std::string& t : kOldTables)
      owner.Exec("INSERT INTO tbmes_" + Lower(t) +
                 " (controllerid, \"localtime\", cic) SELECT 1, current_date - 40 + time "
                 "'12:00', i % 4000 FROM generate_series(1, " +
                 std::to_string(rows) + ") i");
  }
  long OldRows() override {
    long n = 0;
    for (const std::string& t : kOldTables)
      n += std::stol(Query("SELECT count(*) FROM tbmes_" + Lower(t) +
                           " WHERE \"localtime\" < localtimestamp - interval '30 days'"));
    return n;
  }
  long OldPartitions() override {
    std::string in;
    for (const std::string& t : kOldTables) in += (in.empty() ? "'" : ", '") + Lower(t) + "'";
    return std::stol(
        Query("SELECT count(*) FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
              "JOIN pg_class p ON p.oid = i.inhparent WHERE p.relname IN (SELECT 'tbmes_' || "
              "unnest(ARRAY[" +
              in + "])) AND right(c.relname, 8) = to_char(current_date - 40, 'YYYYMMDD')"));
  }

 private:
  static constexpr const char* kLogin = "tracer_w";
  static constexpr const char* kPassword = "TracerW2024";
  std::string PasswordFile() const {
    const std::string path =
        ::testing::TempDir() + "tracer_e2e_pg_pw_" + std::to_string(::getpid());
    std::ofstream(path) << server_.Password() << "\n";
    return path;
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::string Query(const std::string& sql) {
    return std::string(server_.Connect().Query(sql).Value(0, 0));
  }
  testing::PostgresServer server_;
};

// A program folder for the tracer and capture-sim serving it (heartbeat every second), with the
// file capture-sim writes its summary to; `traffic` chooses seed, count and rate.
struct SimRun {
  SimRun(const std::string& name, std::vector<std::string> traffic)
      : dir("tracer", name),
        summary_file((dir.Dir() / "summary.json").string()),
        sim(TRACER_DIST_DIR "/capture-sim", Arguments(std::move(traffic), summary_file)) {}
  static std::vector<std::string> Arguments(std::vector<std::string> traffic,
                                            const std::string& summary) {
    traffic.insert(traffic.begin(), {"--listen", "127.0.0.1:0"});
    traffic.insert(traffic.end(), {"--heartbeat", "1", "--summary-json", summary});
    return traffic;
  }
  // The simulator's count per message table, and their sum.
  std::map<std::string, long> Expected() const {
    const auto summary = ReadSummary(summary_file);
    std::map<std::string, long> counts;
    for (const std::string& name : kActive)
      counts[name] = summary.count(name) ? summary.at(name) : 0;
    return counts;
  }
  testing::ProgramDirFixture dir;
  std::string summary_file;
  sim::TSimProcess sim;
};

// The status endpoint of a tracer started with HttpListen=127.0.0.1:0: its port from the log,
// and one line of an answer ("503 database unavailable: ...").
uint16_t HttpPort(testing::ProgramDirFixture& dir) {
  const std::regex line("status page at http://127\\.0\\.0\\.1:([0-9]+)/");
  std::smatch m;
  uint16_t port = 0;
  testing::WaitUntil(
      [&] {
        const std::string logs = dir.AllLogs();
        if (!std::regex_search(logs, m, line)) return false;
        port = static_cast<uint16_t>(std::stoi(m[1]));
        return true;
      },
      30s);
  return port;
}
std::string HttpGet(uint16_t port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  auto res = client.Get(path.c_str());
  return res ? std::to_string(res->status) + " " + res->body : std::string("no answer");
}
long BacklogFrames(uint16_t port) {
  const std::string text = HttpGet(port, "/metrics");
  std::smatch m;
  return std::regex_search(text, m, std::regex("\ntracer_backlog_frames ([0-9]+)\n"))
             ? std::stol(m[1])
             : -1;
}
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A fixed file of capture-sim traffic as hex frames, and the names of its messages.
struct ReplayFile {
  std::string path;
  std::set<std::string> names;
  int messages = 0;  // frames of a message table (not "other")
};
ReplayFile WriteReplayFile(const std::string& path, uint64_t seed, int frames) {
  ReplayFile file{path, {}, 0};
  sim::TTrafficGenerator generator(seed, {60, 40});
  std::ofstream out(path, std::ios::binary);
  static const char* kHex = "0123456789ABCDEF";
  for (int i = 0; i < frames; ++i) {
    const sim::TSimFrame frame = generator.Next();
    file.names.insert(frame.Name);
    file.messages += frame.Name != "other";
    std::string line;
    for (uint8_t octet : frame.Bytes) {
      line += kHex[octet >> 4];
      line += kHex[octet & 0x0F];
      line += ' ';
    }
    line.back() = '\n';
    out << line;
  }
  return file;
}

// The calls of a CSV of tracer-decode --calls, or of TBCALLS, as comparable lines: every column
// but the times, of which only whether they are there (NULL or not) can compare, since offline
// the file has no times and the service takes the receive times.
std::vector<std::string> CallsOfCsv(const std::string& csv) {
  std::vector<std::string> calls;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream fields(line);
    while (std::getline(fields, field, ',')) f.push_back(field);
    if (!line.empty() && line.back() == ',') f.push_back("");
    if (f.size() != 20) {
      calls.push_back("unreadable: " + line);
      continue;
    }
    std::string text;
    for (size_t i = 0; i < 20; ++i)
      text += (i >= 10 && i <= 14 ? (f[i].empty() ? "-" : "T") : f[i]) + "|";
    calls.push_back(text);
  }
  std::sort(calls.begin(), calls.end());
  return calls;
}
std::vector<std::string> CallsOfTable(DatabaseServer& db) {
  std::vector<std::string> calls;
  std::string sql =
      "SELECT CALL_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, CHANNEL, "
      "CALLREFERENCE, CALLINGNUMBER, CALLEDNUMBER";
  for (const char* time : {"SEIZED", "ALERTED", "ANSWERED", "RELEASED", "ENDED"})
    sql += std::string(", CASE WHEN ") + time + " IS NULL THEN '-' ELSE 'T' END";
  sql += ", RELEASECAUSE, RELEASELOCATION, RELEASEDBY, OUTCOME, MESSAGES FROM TBCALLS";
  for (const auto& r : db.Select(sql)) {
    std::string text;
    for (const std::string& v : r) text += (v == "<null>" ? "" : v) + "|";
    calls.push_back(text);
  }
  std::sort(calls.begin(), calls.end());
  return calls;
}

class ServerBackends : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Firebird) {
      if (!testing::FirebirdServer::Available())
        GTEST_SKIP() << testing::FirebirdServer::ServerBinary() << " or isql-fb is not installed";
      db_ = std::make_unique<FirebirdDatabase>();
    } else {
      TRACER_REQUIRE_POSTGRES();
      db_ = std::make_unique<PostgresDatabase>();
    }
  }
  void WriteTracerSettings(SimRun& run, const std::string& extra = "") const {
    std::string active;
    for (const std::string& name : kActive) active += (active.empty() ? "" : ",") + name;
    run.dir.WriteFile("tracer.ini",
                      "[Tracer1]\r\n" + db_->Settings() +
                          "RemoteAddr=127.0.0.1\r\nRemotePort=" + std::to_string(run.sim.Port()) +
                          "\r\nActiveMessages=" + active + "\r\nProtocol=1\r\n" + extra);
  }
  std::unique_ptr<testing::ChildProcess> StartTracer(SimRun& run) {
    auto tracer =
        std::make_unique<testing::ChildProcess>(run.dir.Program(), std::vector<std::string>{"1"});
    EXPECT_TRUE(tracer->Started());
    return tracer;
  }
  // Waits until every frame of the finished simulator has its row, stops the tracer, and
  // compares the rows of every table with the simulator's counts: nothing lost, nothing twice.
  void ExpectEveryFrameOnce(SimRun& run, testing::ChildProcess& tracer) {
    const std::map<std::string, long> expected = run.Expected();
    long sum = 0;
    for (const auto& [name, n] : expected) sum += n;
    ASSERT_GT(sum, 300) << run.sim.Output();
    ASSERT_TRUE(testing::WaitUntil([&] { return db_->Total() >= sum; }, 120s))
        << db_->Total() << " of " << sum << "\n"
        << run.dir.AllLogs();
    tracer.Signal(SIGTERM);
    ASSERT_EQ(tracer.Wait(60s), 0) << run.dir.AllLogs();
    for (const auto& [name, n] : expected) EXPECT_EQ(db_->Rows(name), n) << name;
  }

  std::unique_ptr<DatabaseServer> db_;
};

TEST_P(ServerBackends, EveryMessageTypeIsStoredAsTheTracersLogin) {
  SimRun run("every_type", {"--seed", "11", "--count", "600"});
  WriteTracerSettings(run);
  auto tracer = StartTracer(run);
  ASSERT_EQ(run.sim.Wait(120000), 0) << run.sim.Output();
  ASSERT_TRUE(testing::WaitUntil([&] { return db_->TracerSessions() > 0; }, 30s))
      << "the tracer works as its login\n"
      << run.dir.AllLogs();
  ExpectEveryFrameOnce(run, *tracer);
  long types = 0;
  for (const auto& [name, n] : run.Expected()) types += n > 0;
  EXPECT_GE(types, 20) << "capture-sim sent most message types";
  EXPECT_EQ(db_->ControllerState(), "0,0")
      << "registered and signed off through the controller procedures\n"
      << run.dir.AllLogs();
  EXPECT_TRUE(testing::WaitUntil([&] { return db_->TracerSessions() == 0; }, 10s))
      << "the tracer's connection ended at its stop";
}

// The database server goes away for 20 s under 500 frames/s: frames wait in the journal, the
// tracer retries with back-off and registers again, and every frame becomes exactly one row.
TEST_P(ServerBackends, AServerStoppedFor20SecondsLosesNoFrameAndStoresNoneTwice) {
  SimRun run("outage", {"--seed", "13", "--count", "17500", "--rate", "500"});
  WriteTracerSettings(run);
  auto tracer = StartTracer(run);
  ASSERT_TRUE(testing::WaitUntil([&] { return db_->Total() > 500; }, 60s)) << run.dir.AllLogs();
  db_->Stop();
  std::this_thread::sleep_for(20s);
  db_->Start();
  ASSERT_EQ(run.sim.Wait(120000), 0) << run.sim.Output();
  ExpectEveryFrameOnce(run, *tracer);
  const std::string logs = run.dir.AllLogs();
  EXPECT_NE(logs.find("Database unavailable"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Database available"), std::string::npos) << logs;
  EXPECT_NE(logs.find("frames waiting, oldest from"), std::string::npos) << logs;
}

// The database server is down when the tracer starts: the tracer runs, journals the frames and
// retries; once the server is up, every frame becomes exactly one row.
TEST_P(ServerBackends, AServerDownAtTheStartGetsEveryFrameOnceItIsUp) {
  SimRun run("down_at_start", {"--seed", "29", "--count", "3000", "--rate", "500"});
  WriteTracerSettings(run);
  db_->Stop();
  auto tracer = StartTracer(run);
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return run.dir.AllLogs().find("Database unavailable") != std::string::npos; }, 60s))
      << run.dir.AllLogs();
  std::this_thread::sleep_for(3s);  // frames arrive and wait in the journal
  db_->Start();
  ASSERT_EQ(run.sim.Wait(120000), 0) << run.sim.Output();
  ExpectEveryFrameOnce(run, *tracer);
  EXPECT_NE(run.dir.AllLogs().find("Database available"), std::string::npos) << run.dir.AllLogs();
}

// The tracer is killed (SIGKILL) while it stores, with frames still in its journal, and started
// again: it goes on from the journal position committed with the last batch, so every frame is
// one row, none lost in the killed batch and none stored again. (Small batches keep the store
// behind the link, so the kill falls in the middle.)
TEST_P(ServerBackends, ATracerKilledAndStartedAgainStoresEveryFrameOnce) {
  SimRun run("killed", {"--seed", "19", "--count", "8000", "--rate", "0"});
  // Over two connections (PostgreSQL keeps one): a kill between the two phases of a commit
  // leaves a part prepared on the server, which the next start settles.
  WriteTracerSettings(run, "CommitRows=10\r\nStoreConnections=2\r\n");
  auto tracer = StartTracer(run);
  ASSERT_EQ(run.sim.Wait(120000), 0) << run.sim.Output();
  ASSERT_TRUE(testing::WaitUntil([&] { return db_->Total() > 500; }, 60s)) << run.dir.AllLogs();
  tracer->Signal(SIGKILL);
  tracer->Wait(30s);
  const long at_kill = db_->Total();
  long sum = 0;
  for (const auto& [name, n] : run.Expected()) sum += n;
  ASSERT_LT(at_kill + 1000, sum) << "the kill came too late to be in the middle";
  tracer = StartTracer(run);
  ExpectEveryFrameOnce(run, *tracer);
}

// A server that stops answering (SIGSTOP) while frames flow: within DbTimeoutS the tracer says
// the database is unavailable (log, /healthz) while the backlog grows, and stores on once the
// server goes on (SIGCONT). Frozen again, a SIGTERM still ends the tracer within its bound with
// the frames in the journal, and the next start stores them: every frame one row.
TEST_P(ServerBackends, AHungServerIsReportedAndNeitherLosesFramesNorHoldsTheStop) {
  SimRun run("hung", {"--seed", "17", "--count", "5000", "--rate", "200"});
  auto& [dir, summary_file, sim] = run;
  constexpr int kTimeoutS = 3;
  // Retention passes every 300 ms (they find nothing to delete): the stop finds one in a hung
  // call or about to make one.
  ::setenv("TRACER_RETENTION_DELAY_MS", "300", 1);
  ::setenv("TRACER_RETENTION_INTERVAL_MS", "300", 1);
  WriteTracerSettings(run, "DbTimeoutS=" + std::to_string(kTimeoutS) +
                               "\r\nHttpListen=127.0.0.1:0\r\nRetentionDays=30\r\n");
  auto tracer = StartTracer(run);
  const uint16_t port = HttpPort(dir);
  ASSERT_NE(port, 0) << dir.AllLogs();
  const auto total = [&] { return db_->Total(); };
  const auto health = [&] { return HttpGet(port, "/healthz"); };
  ASSERT_TRUE(testing::WaitUntil([&] { return total() > 200; }, 60s)) << dir.AllLogs();
  ASSERT_TRUE(testing::WaitUntil([&] { return health() == "200 ok\n"; }, 10s)) << health();

  // Frozen while frames flow.
  db_->Freeze();
  const auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return health().rfind("503 database unavailable: a database call has not", 0) == 0; },
      std::chrono::seconds(kTimeoutS + 3)))
      << health() << "\n"
      << dir.AllLogs();
  EXPECT_LE(std::chrono::steady_clock::now() - frozen, std::chrono::seconds(kTimeoutS + 2));
  EXPECT_NE(dir.AllLogs().find("Database unavailable: a database call has not returned for 3 s"),
            std::string::npos)
      << dir.AllLogs();
  const long backlog = BacklogFrames(port);
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(BacklogFrames(port), backlog) << "the backlog is published while the worker hangs";
  EXPECT_GT(backlog, 0);

  db_->Thaw();
  ASSERT_TRUE(testing::WaitUntil([&] { return health() == "200 ok\n"; }, 60s)) << health() << "\n"
                                                                               << dir.AllLogs();
  // The worker's line (the status surface echoes the status "Database unavailable (...)" too).
  EXPECT_EQ(Occurrences(dir.AllLogs(), "Database unavailable: "), 1u) << "once per change\n"
                                                                      << dir.AllLogs();

  // Frozen again, and the service stopped while it hangs (in a call, or between attempts).
  db_->Freeze();
  ASSERT_TRUE(testing::WaitUntil([&] { return health().rfind("503 database unavailable", 0) == 0; },
                                 std::chrono::seconds(kTimeoutS + 3)))
      << health();
  ASSERT_EQ(sim.Wait(120000), 0) << sim.Output();
  const auto stop = std::chrono::steady_clock::now();
  tracer->Signal(SIGTERM);
  const std::optional<int> exit_code = tracer->Wait(30s);
  const auto stop_time = std::chrono::steady_clock::now() - stop;
  db_->Thaw();
  ASSERT_EQ(exit_code, 0) << dir.AllLogs();
  EXPECT_LE(stop_time, std::chrono::seconds(kTimeoutS + 4)) << "the stop's bound";
  const std::string logs = dir.AllLogs();
  std::smatch waiting;
  ASSERT_TRUE(std::regex_search(logs, waiting, std::regex("Session totals: .* waiting=([0-9]+)")))
      << logs;
  EXPECT_GT(std::stol(waiting[1]), 0) << "frames left in the journal";

  // The next start stores them, once.
  tracer = StartTracer(run);
  ExpectEveryFrameOnce(run, *tracer);
}

// Rows of 40 days ago in five tables and RetentionDays=30: retention removes them while the
// tracer stores today's traffic (on PostgreSQL by dropping the day's partitions whole, on
// Firebird by deleting rows in batches), and every new frame is one row.
TEST_P(ServerBackends, RetentionRemovesOldRowsWhileTheServiceStores) {
  constexpr int kOldRows = 300;
  db_->PutOldRows(kOldRows);
  ASSERT_EQ(db_->OldRows(), kOldRows * 5);
  if (GetParam() == Kind::Postgres) {
    ASSERT_EQ(db_->OldPartitions(), 5);
  }
  SimRun run("retention", {"--seed", "23", "--count", "4000", "--rate", "500"});
  ::setenv("TRACER_RETENTION_DELAY_MS", "1000", 1);
  ::setenv("TRACER_RETENTION_INTERVAL_MS", "2000", 1);
  WriteTracerSettings(run, "RetentionDays=30\r\n");
  auto tracer = StartTracer(run);
  ASSERT_TRUE(testing::WaitUntil([&] { return db_->OldRows() == 0; }, 60s))
      << db_->OldRows() << "\n"
      << run.dir.AllLogs();
  const long stored_then = db_->Total();
  if (GetParam() == Kind::Postgres) {
    EXPECT_EQ(db_->OldPartitions(), 0);
  }
  ASSERT_EQ(run.sim.Wait(120000), 0) << run.sim.Output();
  long sum = 0;
  for (const auto& [name, n] : run.Expected()) sum += n;
  EXPECT_LT(stored_then + 500, sum) << "retention was done while frames still came";
  ExpectEveryFrameOnce(run, *tracer);
  // Every old row is counted by the passes that removed it, and no pass failed.
  const std::string logs = run.dir.AllLogs();
  EXPECT_EQ(logs.find("Retention:: FAIL"), std::string::npos) << logs;
  long removed = 0;
  const std::regex pass("Retention:: ([0-9]+) rows");
  for (auto it = std::sregex_iterator(logs.begin(), logs.end(), pass); it != std::sregex_iterator();
       ++it)
    removed += std::stol((*it)[1]);
  EXPECT_EQ(removed, kOldRows * 5) << logs;
}

// Calls under faults: capture-sim replays a fixed file, the tracer is killed (SIGKILL) while it
// stores the calls' messages, and the next one loses its server for a while in the middle of a
// batch. TBCALLS then equals what tracer-decode --calls computes from the file: no call lost or
// twice, MESSAGES exact, every message row of a call carrying its CALL_ID. (The outage is 5 s:
// what it tests is the batch lost under the worker, which any length gives.) On Firebird, the
// calls open at the kill also export complete (the call export reads Firebird only).
TEST_P(ServerBackends, CallsThroughAKillAndAnOutageEqualThoseOfTheFileOffline) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tracer_calls_replay_" + std::to_string(::getpid()) + ".hex"))
                               .string();
  constexpr int kFrames = 8000;
  const ReplayFile file = WriteReplayFile(path, 21, kFrames);
  const CommandRun offline =
      testing::RunCommand("'" TRACER_DIST_DIR "/tracer-decode' --calls --local-time 46000.5 '" +
                          path + "' 2>/dev/null");
  ASSERT_EQ(offline.exit_code, 0);
  const std::vector<std::string> expected = CallsOfCsv(offline.out);
  ASSERT_GT(expected.size(), 500u);

  // The file once, to the first client (the count ends the simulator).
  SimRun run("calls_faults", {"--replay", path, "--rate", "0", "--count", std::to_string(kFrames)});
  std::string active;
  for (const std::string& name : file.names) active += name + ",";
  // Every message of the file is stored, so that MESSAGES counts every message of a call.
  run.dir.WriteFile("tracer.ini",
                    "[Tracer1]\r\n" + db_->Settings() +
                        "RemoteAddr=127.0.0.1\r\nRemotePort=" + std::to_string(run.sim.Port()) +
                        "\r\nActiveMessages=" + active + "\r\nProtocol=1\r\nCommitRows=10\r\n");
  std::vector<std::string> tables;
  for (const std::string& name : file.names)
    if (name != "other") tables.push_back(name);
  const auto rows = [&] { return db_->Sum(tables); };

  auto tracer = StartTracer(run);
  ASSERT_EQ(run.sim.Wait(120000), 0) << run.sim.Output();
  ASSERT_TRUE(testing::WaitUntil([&] { return rows() > 500; }, 60s)) << run.dir.AllLogs();
  tracer->Signal(SIGKILL);
  tracer->Wait(30s);
  const long at_kill = rows();
  ASSERT_LT(at_kill + 1000, file.messages) << "the kill came too late to be in the middle";
  // The calls open at the kill.
  std::vector<int64_t> open_at_kill;
  for (const auto& row : db_->Select("SELECT CALL_ID FROM TBCALLS WHERE ENDED IS NULL"))
    open_at_kill.push_back(std::stoll(row[0]));
  ASSERT_FALSE(open_at_kill.empty());

  tracer = StartTracer(run);
  ASSERT_TRUE(testing::WaitUntil([&] { return rows() > at_kill + 500; }, 60s)) << run.dir.AllLogs();
  db_->Stop();
  std::this_thread::sleep_for(5s);
  db_->Start();
  ASSERT_TRUE(testing::WaitUntil([&] { return rows() >= file.messages; }, 120s))
      << rows() << " of " << file.messages << "\n"
      << run.dir.AllLogs();
  tracer->Signal(SIGTERM);
  ASSERT_EQ(tracer->Wait(60s), 0);
  std::filesystem::remove(path);

  EXPECT_EQ(rows(), file.messages) << "no message twice";
  EXPECT_EQ(CallsOfTable(*db_), expected);
  // MESSAGES is the number of message rows carrying the CALL_ID, over every table.
  std::string carried = "SELECT COUNT(*) FROM (";
  std::string sep;
  for (const std::string& name : file.names) {
    if (name == "other") continue;
    carried += sep + "SELECT CALL_ID FROM TBMES_" + name + " WHERE CALL_ID IS NOT NULL";
    sep = " UNION ALL ";
  }
  carried += ") carried";
  EXPECT_EQ(db_->Select(carried), db_->Select("SELECT COALESCE(SUM(MESSAGES), 0) FROM TBCALLS"));
  const std::string logs = run.dir.AllLogs();
  EXPECT_NE(logs.find("Database unavailable"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Database available"), std::string::npos) << logs;

  // The calls open at the kill went on in their rows after the restart.
  std::string in_list;
  for (const int64_t id : open_at_kill)
    in_list += (in_list.empty() ? "" : ", ") + std::to_string(id);
  const testing::Rows open_calls = db_->Select(
      "SELECT COALESCE(SUM(MESSAGES), 0), COUNT(ENDED) FROM TBCALLS WHERE CALL_ID IN (" + in_list +
      ")");
  EXPECT_GT(std::stoi(open_calls[0][1]), 0) << "none of them ended after the restart";
  if (auto* firebird = dynamic_cast<FirebirdDatabase*>(db_.get())) {
    // Each exports complete (a call short of a row or a frame would refuse the export).
    fb::Attachment att = firebird->Attach();
    try {
      const callsearch::CallCapture capture = callsearch::ExportCalls(att, open_at_kill);
      EXPECT_EQ(capture.calls, open_at_kill.size());
      EXPECT_EQ(std::to_string(capture.messages), open_calls[0][0]);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    att.Detach();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerBackends, ::testing::Values(Kind::Firebird, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param == Kind::Firebird ? "FirebirdServer"
                                                                           : "PostgreSQL");
                         });

}  // namespace
}  // namespace tracer
