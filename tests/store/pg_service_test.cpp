// The PostgreSQL store as the service uses it: chosen by its DBFile, telling the same metrics as
// the Firebird store (rows stored when their batch commits, refused rows, commits, connection
// state), and the DBFile shown without its password.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "schema_grants_pg.h"
#include "store/pg_partitions.h"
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

// The day number (days since 1899-12-30) of a "YYYY-MM-DD" day.
double LocalDayNumber(const std::string& day) {
  using namespace std::chrono;
  const year_month_day ymd{year(std::stoi(day.substr(0, 4))),
                           month(static_cast<unsigned>(std::stoi(day.substr(5, 2)))),
                           std::chrono::day(static_cast<unsigned>(std::stoi(day.substr(8, 2))))};
  return static_cast<double>(
      (sys_days(ymd) - sys_days(year_month_day{year(1899), month(12), std::chrono::day(30)}))
          .count());
}

// YYYYMMDD of the local day `offset` days from today, as partition names end.
std::string CompactDay(int offset) {
  std::string day = LocalDay(offset);
  day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
  return day;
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
// lost (Unavailable) and stored whole, once, when it comes again. A request that reaches the
// server late ends no later call.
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

  // 3. The server stops and goes on before the connection is cut: the cancel request reaches it
  // only then, maybe after the call it was for returned. It must not end the next call, which
  // here waits for a lock long enough for a late request to land.
  add_batch();
  server_->Freeze();
  std::future<StoreResult> resumed =  // without a mark: only the next call waits for the lock
      std::async(std::launch::async, [&store] { return store->Commit({}); });
  ASSERT_TRUE(WaitUntil([&] { return store->CallStartedMs() != 0; }));
  store->CancelCall(false);
  std::this_thread::sleep_for(200ms);  // the request waits in the stopped server's queue
  server_->Thaw();
  ASSERT_EQ(resumed.wait_for(10s), std::future_status::ready);
  const StoreResult first = resumed.get();  // either answer is right for the call itself
  if (first != StoreResult::Ok) {
    ASSERT_EQ(store->ReconnectIfNeeded(), ConnectionCheck::Usable);
  }
  blocker.Exec("BEGIN; LOCK TABLE tbjournalpos IN ACCESS EXCLUSIVE MODE");
  add_batch();
  std::future<StoreResult> next = commit_in_background(4);
  std::this_thread::sleep_for(1s);
  blocker.Exec("ROLLBACK");
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), StoreResult::Ok) << pg_store->LastError();
  EXPECT_EQ(Count("SELECT last_frame FROM tbjournalpos"), "4");
  store->Done();
}

// Partitions ahead at connect; retention drops whole day partitions of the active tables older
// than the cut-off day (no row deletes: the rows of the kept days stay, whatever their count), and
// the calls whose last time is before that day.
TEST_F(PgService, RetentionDropsWholeOldPartitionsAndTheCallsThatEndedBeforeThem) {
  std::unique_ptr<MessageStore> store = Registered(Config());
  const std::string today = LocalDay(0);
  auto partitions = [&](const std::string& table) {
    return Count(
        "SELECT string_agg(right(c.relname, 8), ',' ORDER BY c.relname) FROM pg_inherits i "
        "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = '" +
        table + "'::regclass");
  };
  const std::string ahead = partitions("tbmes_iam");
  for (int i = 0; i <= kPartitionDaysAhead; ++i)
    EXPECT_NE(ahead.find(CompactDay(i)), std::string::npos) << ahead << " lacks day " << i;

  // Rows of 10 and 9 days ago, of 4 days ago (kept with RetentionDays=5) and of today.
  pg::Connection su = server_->ConnectSuperuser(PostgresServer::kDatabase);
  su.Query("SELECT tracer_make_day_partitions($1::date, 7)", {LocalDay(-10)});
  const struct {
    int day;
    int rows;
  } days[] = {{-10, 3}, {-9, 2}, {-4, 2}, {0, 1}};
  for (const auto& d : days)
    for (const char* table : {"tbmes_iam", "tbmes_rel"})
      su.Query(std::string("INSERT INTO ") + table +
                   " (controllerid, \"localtime\") SELECT $1::integer, $2::date + time '12:00' "
                   "FROM generate_series(1, $3::integer)",
               {std::to_string(controller_), LocalDay(d.day), std::to_string(d.rows)});
  // Calls by their last time: before the cut-off day (gone), or on or after it (kept, also the
  // one that began before it: its call row stays, its messages of the dropped days do not).
  const struct {
    int id;
    const char* seized;
    const char* ended;
    bool kept;
  } calls[] = {{1, "-10", "-10", false},
               {2, "-9", nullptr, false},
               {3, "-10", "0", true},
               {4, "-4", nullptr, true},
               {5, "0", "0", true}};
  for (const auto& c : calls)
    su.Query(
        "INSERT INTO tbcalls (controller_id, call_id, seized, ended) VALUES ($1::integer, "
        "$2::bigint, $3::date + time '10:00', $4::date + time '11:00')",
        {std::to_string(controller_), std::to_string(c.id), LocalDay(std::stoi(c.seized)),
         c.ended ? std::optional<std::string>(LocalDay(std::stoi(c.ended))) : std::nullopt});

  pg::Connection own = server_->Connect();  // the retention's connection, not the store's
  // A dashboard's long read of the table: dropping a partition would wait for it, and the store's
  // COPY behind the drop. The pass gives up on those partitions (and the calls) for this time.
  pg::Connection reader = server_->Connect();
  reader.Exec("BEGIN; SELECT count(*) FROM tbmes_iam");
  const auto started = std::chrono::steady_clock::now();
  const RetentionPass held = RunPgRetention(own, {"TBMES_IAM"}, 5, 1, nullptr, &metrics_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_EQ(held.errors.size(), 1u) << "one try per table";
  EXPECT_NE(held.errors[0].find("lock timeout"), std::string::npos) << held.errors[0];
  EXPECT_EQ(held.rows + held.calls, 0u);
  ASSERT_EQ(store->Add(Row("IAM", controller_, LocalDayNumber(today) + 0.5, "a").View()),
            StoreResult::Ok);
  ASSERT_EQ(store->Commit({"k", "J", 1}), StoreResult::Ok) << "the store is not held up";
  reader.Exec("COMMIT");

  const RetentionPass pass = RunPgRetention(own, {"TBMES_IAM"}, 5, 1, nullptr, &metrics_);
  EXPECT_TRUE(pass.errors.empty()) << pass.errors.front();
  EXPECT_EQ(pass.rows, 5u);
  EXPECT_EQ(pass.calls, 2u);
  EXPECT_EQ(Table("IAM").deleted, 5u);
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_iam"), "4");
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_iam WHERE \"localtime\" < '" + LocalDay(-5) + "'"),
            "0");
  EXPECT_EQ(partitions("tbmes_iam").find(CompactDay(-9)), std::string::npos);
  EXPECT_NE(partitions("tbmes_iam").find(CompactDay(-4)), std::string::npos);
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_rel"), "8") << "REL is not an active table";
  EXPECT_EQ(Count("SELECT string_agg(call_id::text, ',' ORDER BY call_id) FROM tbcalls"), "3,4,5");

  // The store goes on storing today; a second pass finds nothing more.
  ASSERT_EQ(store->Add(Row("IAM", controller_, LocalDayNumber(today) + 0.5, "b").View()),
            StoreResult::Ok);
  ASSERT_EQ(store->Commit({"k", "J", 2}), StoreResult::Ok);
  const RetentionPass again = RunPgRetention(own, {"TBMES_IAM"}, 5, 1000, nullptr, &metrics_);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(again.rows + again.calls, 0u);
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_iam"), "5");
  store->Done();
}

// The least-privilege login of `tracer-schema grant`: the store works through it (batches, calls,
// position, partitions ahead, retention), and it can do nothing else; a login without the grant
// cannot even call the functions that run with the owner's rights.
TEST_F(PgService, TheGrantedLoginStoresAndKeepsRetentionButCannotDropDeleteOrCreate) {
  pg::Connection su = server_->ConnectSuperuser(PostgresServer::kDatabase);
  su.Exec(
      "CREATE ROLE tracer_w LOGIN PASSWORD 'w-Pass1'; CREATE ROLE other LOGIN PASSWORD "
      "'o-Pass1'");
  pg::Connection owner = server_->Connect();
  EXPECT_THROW(schema::GrantToPgLogin(owner, "nobody_here"), pg::Error);
  EXPECT_THROW(schema::GrantToPgLogin(owner, "x; DROP TABLE tbcalls"), std::invalid_argument);
  const schema::PgGrantSummary done = schema::GrantToPgLogin(owner, "TRACER_W");
  EXPECT_EQ(done.login, "tracer_w");
  EXPECT_EQ(done.message_tables, 2u);
  EXPECT_TRUE(done.journal_table && done.calls_table);
  // An old partition with a row, made by the owner.
  owner.Query("SELECT tracer_make_day_partitions($1::date, 1)", {LocalDay(-10)});
  owner.Query("INSERT INTO tbmes_iam (controllerid, \"localtime\") VALUES (1, $1::date)",
              {LocalDay(-10)});
  const std::string old_partition = "tbmes_iam_" + CompactDay(-10);
  su.Exec("DROP TABLE tbmes_iam_" + CompactDay(1));  // made ahead again by the login's store

  const std::string base = "postgresql://tracer_w@127.0.0.1:" + std::to_string(server_->Port()) +
                           "/tracer?sslmode=disable";
  StoreConfig config = Config();
  config.db_file = base;
  config.db_pass = "w-Pass1";
  std::unique_ptr<MessageStore> store = Registered(config);
  ASSERT_TRUE(store->KeepsCalls() && store->KeepsPosition());
  const double today = LocalDayNumber(LocalDay(0)) + 0.5;
  ASSERT_EQ(store->Add(Row("IAM", controller_, today, "a").View()), StoreResult::Ok);
  ASSERT_EQ(store->Add(Row("REL", controller_, today + 2, "b").View()), StoreResult::Ok);
  calls::CallRow call;
  call.callId = 1;
  call.controllerId = controller_;
  call.seized = today;
  ASSERT_EQ(store->AddCall(call, true), StoreResult::Ok);
  auto* pg_store = dynamic_cast<PostgresStore*>(store.get());
  ASSERT_EQ(store->Commit({"k", "J", 1}), StoreResult::Ok) << pg_store->LastError();
  call.ended = today;
  ASSERT_EQ(store->AddCall(call, false), StoreResult::Ok);
  ASSERT_EQ(store->Commit({"k", "J", 2}), StoreResult::Ok) << pg_store->LastError();
  JournalMark mark;
  ASSERT_EQ(store->ReadMark("k", mark), MarkResult::Found);
  EXPECT_EQ(mark.position, 2u);
  std::vector<calls::CallRow> open;
  int64_t last = 0;
  EXPECT_EQ(store->ReadOpenCalls(today - 1, open, last), StoreResult::Ok);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(
      Count("SELECT count(*) FROM pg_class WHERE relname = 'tbmes_iam_" + CompactDay(1) + "'"), "1")
      << "the partition ahead, made through the login";
  store->Done();

  pg::Connection login = pg::Connection::Open(base, "w-Pass1");
  const RetentionPass pass = RunPgRetention(login, {"TBMES_IAM"}, 5);
  EXPECT_TRUE(pass.errors.empty()) << pass.errors.front();
  EXPECT_EQ(pass.rows, 1u);
  EXPECT_EQ(Count("SELECT to_regclass('" + old_partition + "') IS NULL"), "t");

  const struct {
    std::string sql;
    bool allowed;
  } cases[] = {
      {"SELECT count(*) FROM tbjournalpos", true},
      {"DROP TABLE tbmes_rel", false},
      {"DROP TABLE tbmes_iam_" + CompactDay(0), false},
      {"DELETE FROM tbmes_iam", false},
      {"DELETE FROM tbcalls", false},
      {"UPDATE tbcontrollers SET name = 'x'", false},
      {"CREATE TABLE mine (a INTEGER)", false},
      {"TRUNCATE tbmes_iam", false},
      {"SELECT count(*) FROM tbmes_iam", false},
  };
  for (const auto& c : cases) {
    bool ran = true;
    try {
      login.Exec(c.sql);
    } catch (const pg::Error&) {
      ran = false;
    }
    EXPECT_EQ(ran, c.allowed) << c.sql;
  }
  // Another login of the database: none of the owner's-rights functions.
  pg::Connection other = pg::Connection::Open(
      "postgresql://other@127.0.0.1:" + std::to_string(server_->Port()) + "/tracer?sslmode=disable",
      "o-Pass1");
  for (const char* sql :
       {"SELECT tracer_drop_day_partitions('2999-01-01')",
        "SELECT tracer_delete_old_calls('2999-01-01', 10)", "SELECT proc_connect(1, 0)"})
    EXPECT_THROW(other.Exec(sql), pg::Error) << sql;
  EXPECT_EQ(Count("SELECT count(*) FROM tbmes_iam"), "1");
}

}  // namespace
}  // namespace tracer
