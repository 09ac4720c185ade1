// The PostgreSQL store as the service uses it: chosen by its DBFile, telling the same metrics as
// the Firebird store (rows stored when their batch commits, refused rows, commits, connection
// state), and the DBFile shown without its password.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "metrics/metrics.h"
#include "schema_create_pg.h"
#include "schema_ddl_pg.h"
#include "store/pg_store.h"
#include "store/store_factory.h"
#include "support/postgres_server.h"
#include "support/require_postgres.h"

namespace tracer {
namespace {

using testing::PostgresServer;

using namespace std::chrono_literals;

// Polls `done` every 20 ms for at most `limit`.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// 2026-12-16 12:00 as a day number.
constexpr double kDay = 46372.5;

TEST(StoreFactory, DatabaseNamesAreShownWithoutTheirPassword) {
  const struct {
    std::string db_file, shown;
    bool postgres;
  } cases[] = {
      {"/var/lib/tracer/trace.fdb", "/var/lib/tracer/trace.fdb", false},
      {"db:/x/y.fdb", "db:/x/y.fdb", false},
      {"postgresql://tracer@db:5432/tr", "postgresql://tracer@db:5432/tr", true},
      {"postgresql://tracer:s3cr%40t@db:5432/tr", "postgresql://tracer:***@db:5432/tr", true},
      {"POSTGRES://u:p@h/d?sslmode=require", "POSTGRES://u:***@h/d?sslmode=require", true},
      {"postgres://h/d?sslmode=disable&password=pw&user=u",
       "postgres://h/d?sslmode=disable&password=***&user=u", true},
      {"postgresql://u:p@h/d?password=pw", "postgresql://u:***@h/d?password=***", true},
      {"postgresql:///d", "postgresql:///d", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoggableDatabaseName(c.db_file), c.shown) << c.db_file;
    EXPECT_EQ(IsPostgresUri(c.db_file), c.postgres) << c.db_file;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A server with a message database of two tables (IAM with a short column, REL).
class PgService : public ::testing::Test {
 protected:
  void SetUp() override {
    TRACER_REQUIRE_POSTGRES();
    server_.emplace("service");
    using namespace schema;
    const std::vector<MessageTable> tables{
        {"IAM", CatalogueKind::SS7, "M.ini", {{"Note", ColumnType::VarChar, 4, "P.ini"}}},
        {"REL", CatalogueKind::SS7, "M.ini", {}}};
    CreatePgMessageDatabase(Uri(), server_->Password(),
                            ReadFile(TRACER_SOURCE_DIR "/db/postgresql.sql"), PgTablesDdl(tables),
                            {{"0011223344AA", "127.0.0.1", "lab"}});
  }
  std::string Uri() const { return server_->Uri() + "?sslmode=disable"; }
  StoreConfig Config() {
    StoreConfig config;
    config.db_file = Uri();
    config.db_pass = server_->Password();
    config.active_messages = "IAM,REL,";
    config.db_timeout_s = 5;
    config.metrics = &metrics_;
    return config;
  }
  // The store registered as the controller, its tables loaded.
  std::unique_ptr<MessageStore> Registered(StoreConfig config) {
    std::unique_ptr<MessageStore> store = MakeStore(std::move(config));
    store->Init();
    EXPECT_EQ(store->ReconnectIfNeeded(), ConnectionCheck::Reopened);
    controller_ = store->GetControllerID("0011223344AA", "127.0.0.1");
    EXPECT_GT(controller_, 0);
    EXPECT_EQ(store->Connect(controller_, 0), 0);
    EXPECT_EQ(store->LoadTableFields(), StoreResult::Ok);
    return store;
  }
  std::string Count(const std::string& sql) {
    return std::string(server_->Connect().Query(sql).Value(0, 0));
  }
  metrics::TableSnapshot Table(const std::string& name) {
    for (const metrics::TableSnapshot& t : metrics_.Read().tables)
      if (t.table == name) return t;
    return {name, 0, 0, 0};
  }

  std::optional<PostgresServer> server_;
  metrics::Registry metrics_;
  int controller_ = 0;
};

// A typed record of a message table: Table, ControllerID, LocalTime and a Note.
struct Row {
  std::vector<RecordLine> lines;
  Row(const char* table, int controller, double day, const char* note) {
    lines.push_back({"Table", table, FieldKind::Text, 0, 0, kNoFieldId});
    lines.push_back({"ControllerID", "", FieldKind::Integer, controller, 0, kNoFieldId});
    lines.push_back({"LocalTime", "", FieldKind::Time, 0, day, kNoFieldId});
    lines.push_back({"Note", note, FieldKind::Text, 0, 0, kNoFieldId});
  }
  RecordView View() const { return RecordView(lines, nullptr); }
};

TEST_F(PgService, APostgresUriGivesThePostgresStoreWithTheFirebirdStoresMetrics) {
  std::unique_ptr<MessageStore> store = Registered(Config());
  ASSERT_NE(dynamic_cast<PostgresStore*>(store.get()), nullptr);
  EXPECT_TRUE(metrics_.Read().database_connected);

  EXPECT_EQ(store->Add(Row("IAM", controller_, kDay, "a").View()), StoreResult::Ok);
  EXPECT_EQ(store->Add(Row("REL", controller_, kDay, "b").View()), StoreResult::Ok);
  EXPECT_EQ(store->Add(Row("IAM", controller_, kDay, "too long").View()), StoreResult::Refused);
  EXPECT_EQ(Table("IAM").stored, 0u) << "a row counts once its batch is committed";
  EXPECT_EQ(Table("IAM").rejected, 1u);
  ASSERT_EQ(store->Commit({"k", "J", 1}), StoreResult::Ok);
  EXPECT_EQ(Table("IAM").stored, 1u);
  EXPECT_EQ(Table("REL").stored, 1u);
  metrics::Snapshot s = metrics_.Read();
  EXPECT_EQ(s.commit_rows.count, 1u);
  EXPECT_EQ(s.commit_rows.sum, 2);
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_iam"), "1");

  // A batch lost with the server is not counted as stored, and the state says so.
  EXPECT_EQ(store->Add(Row("IAM", controller_, kDay, "c").View()), StoreResult::Ok);
  server_->Stop();
  EXPECT_EQ(store->Commit({"k", "J", 2}), StoreResult::Unavailable);
  EXPECT_EQ(store->ReconnectIfNeeded(), ConnectionCheck::Unreachable);
  EXPECT_FALSE(metrics_.Read().database_connected);
  EXPECT_EQ(Table("IAM").stored, 1u);
  server_->Start();
  EXPECT_EQ(store->ReconnectIfNeeded(), ConnectionCheck::Reopened);
  s = metrics_.Read();
  EXPECT_TRUE(s.database_connected);
  EXPECT_EQ(s.database_reconnects, 1u);
  store->Done();
}

// The watchdog's two steps on a call that does not return (the worker takes them after DbTimeoutS
// and twice that): a cancel request, which a server that still answers obeys, then cutting the
// connection, which ends a call that a stopped server never answers. Either way the batch is
// lost (Unavailable) and stored whole, once, when it comes again.
TEST_F(PgService, ACallThatDoesNotReturnIsCancelledAndItsBatchStoredOnceLater) {
  std::unique_ptr<MessageStore> store = Registered(Config());
  auto* pg_store = dynamic_cast<PostgresStore*>(store.get());
  ASSERT_NE(pg_store, nullptr);
  auto add_batch = [&] {
    ASSERT_EQ(store->Add(Row("IAM", controller_, kDay, "a").View()), StoreResult::Ok);
    ASSERT_EQ(store->Add(Row("REL", controller_, kDay, "b").View()), StoreResult::Ok);
  };
  auto commit_in_background = [&](uint64_t position) {
    auto result = std::async(std::launch::async, [&store, position] {
      return store->Commit({"k", "J", position});
    });
    EXPECT_TRUE(WaitUntil([&] { return store->CallStartedMs() != 0; }));
    return result;
  };
  EXPECT_EQ(store->CallStartedMs(), 0u) << "no call in progress";

  // 1. The commit waits for a lock another session holds: the cancel request ends it, and the
  // connection stays usable.
  add_batch();
  pg::Connection blocker = server_->ConnectSuperuser(PostgresServer::kDatabase);
  blocker.Exec("BEGIN; LOCK TABLE tbjournalpos IN ACCESS EXCLUSIVE MODE");
  std::future<StoreResult> waiting = commit_in_background(1);
  ASSERT_TRUE(WaitUntil([&] {
    return blocker.Query("SELECT count(*) FROM pg_locks WHERE NOT granted").Value(0, 0) != "0";
  }));
  store->CancelCall(false);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), StoreResult::Unavailable);
  EXPECT_NE(pg_store->LastError().find("cancel"), std::string::npos) << pg_store->LastError();
  EXPECT_EQ(store->CallStartedMs(), 0u);
  blocker.Exec("ROLLBACK");
  EXPECT_EQ(store->ReconnectIfNeeded(), ConnectionCheck::Usable);
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_iam"), "0");

  // 2. The server's processes are stopped mid-batch: the cancel request finds no answer, cutting
  // the connection ends the call at once.
  add_batch();
  server_->Freeze();
  std::future<StoreResult> hung = commit_in_background(2);
  struct ThawAtEnd {  // also on a failed check: before `hung` waits for its call
    PostgresServer& server;
    ~ThawAtEnd() { server.Thaw(); }
  } thaw{*server_};
  store->CancelCall(false);
  EXPECT_EQ(hung.wait_for(500ms), std::future_status::timeout)
      << "a stopped server answers nothing";
  store->CancelCall(true);
  ASSERT_EQ(hung.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(hung.get(), StoreResult::Unavailable);
  EXPECT_FALSE(metrics_.Read().database_connected);
  server_->Thaw();

  // The frames come again (the worker registers the controller anew on a reopened connection).
  ASSERT_EQ(store->ReconnectIfNeeded(), ConnectionCheck::Reopened);
  ASSERT_EQ(store->Connect(controller_, 0), 0);
  add_batch();
  ASSERT_EQ(store->Commit({"k", "J", 3}), StoreResult::Ok) << pg_store->LastError();
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_iam"), "1");
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_rel"), "1");
  EXPECT_EQ(Count("SELECT last_frame FROM tbjournalpos"), "3");
  store->Done();
}

}  // namespace
}  // namespace tracer
