// What only the PostgreSQL store has, against a server of the test's own: rows placed in the day
// partition of their LocalTime (a day not made yet is made before the batch), the connection's
// password sources and URI parameters, call identifiers counted per controller, and a batch
// refused at COMMIT by a deferred check leaving nothing. The contract both backends share (values,
// refused rows, the journal mark with its rows, calls, a server that goes away) is in
// store_backends_test.cpp.
#include "store/pg_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "schema_create_pg.h"
#include "schema_ddl_pg.h"
#include "support/postgres_server.h"
#include "support/require_postgres.h"

namespace tracer {
namespace {

using testing::PostgresServer;

// 2026-12-16 12:34:56.789 and 2031-01-01 00:00:00 as day numbers (days since 1899-12-30).
constexpr double kDay = 46372.0 + (12 * 3600 + 34 * 60 + 56.789) / 86400.0;
constexpr double kLaterDay = 47849.0;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A typed record: (name, kind, text, number, days) per line.
struct Line {
  std::string name;
  FieldKind kind;
  std::string text;
  int64_t number = 0;
  double days = 0;
};

class Record {
 public:
  explicit Record(std::vector<Line> lines) : lines_(std::move(lines)) {
    for (const Line& l : lines_)
      typed_.push_back({l.name, l.text, l.kind, l.number, l.days, kNoFieldId});
  }
  RecordView View() const { return RecordView(typed_, nullptr); }
  void SetController(int64_t id) {
    for (RecordLine& l : typed_)
      if (l.Name == "ControllerID") l.Number = id;
  }

 private:
  std::vector<Line> lines_;
  std::vector<RecordLine> typed_;
};

Record Iam(int64_t cic, double day = kDay, std::string digits = "4930123") {
  return Record({{"Table", FieldKind::Text, "IAM"},
                 {"ControllerID", FieldKind::Integer, "", 0},  // set by Add
                 {"LocalTime", FieldKind::Time, std::to_string(day), 0, day},
                 {"SignalType", FieldKind::Integer, "1", 1},
                 {"CIC", FieldKind::Integer, std::to_string(cic), cic},
                 {"CalledPartyNumber__Digits", FieldKind::Text, digits},
                 {"NotAColumn", FieldKind::Text, "ignored"},
                 {"RAWFRAME", FieldKind::Bytes, "0102FF"}});
}

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRACER_REQUIRE_POSTGRES();
    server_.emplace("store");
    using namespace schema;
    const std::vector<MessageTable> tables{
        {"IAM",
         CatalogueKind::SS7,
         "M.ini",
         {{"CalledPartyNumber__Digits", ColumnType::VarChar, 8, "P.ini"}}},
        {"REL", CatalogueKind::SS7, "M.ini", {}}};
    CreatePgMessageDatabase(Uri(), server_->Password(),
                            ReadFile(TRACER_SOURCE_DIR "/db/postgresql.sql"), PgTablesDdl(tables),
                            {{"0011223344AA", "127.0.0.1", "lab"}});
    StoreConfig config;
    config.db_file = Uri();
    config.db_pass = server_->Password();
    config.active_messages = "IAM,REL,";
    store_.emplace(config);
    store_->Init();
    ASSERT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened) << store_->LastError();
    ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok) << store_->LastError();
    controller_ = store_->GetControllerID("0011223344AA", "127.0.0.1");
    ASSERT_GT(controller_, 0) << store_->LastError();
    ASSERT_EQ(store_->Connect(controller_, 0), 0);
  }
  std::string Uri() const { return server_->Uri() + "?sslmode=disable"; }
  // Adds the record with this controller's id.
  StoreResult Add(Record r) {
    r.SetController(controller_);
    return store_->Add(r.View());
  }
  std::string Count(const std::string& table) {
    return std::string(server_->Connect().Query("SELECT count(*) FROM " + table).Value(0, 0));
  }

  std::optional<PostgresServer> server_;
  std::optional<PostgresStore> store_;
  int controller_ = 0;
};

calls::CallRow Call(int64_t id, int32_t controller, calls::Outcome outcome) {
  calls::CallRow c;
  c.callId = id;
  c.controllerId = controller;
  c.cic = 17;
  c.callingNumber = "123";
  c.seized = kDay;
  c.outcome = outcome;
  c.messages = outcome == calls::Outcome::Open ? 1 : 3;
  if (outcome != calls::Outcome::Open) c.ended = kDay + 1.0 / 86400;
  return c;
}

TEST_F(PgStoreTest, RowsGoIntoTheDayPartitionOfTheirLocalTime) {
  ASSERT_EQ(Add(Iam(17)), StoreResult::Ok) << store_->LastError();
  // A day with no partition yet: the store makes it before the batch.
  Record rel({{"Table", FieldKind::Text, "REL"},
              {"ControllerID", FieldKind::Integer, "", 0},
              {"LocalTime", FieldKind::Time, "", 0, kLaterDay},
              {"CIC", FieldKind::Text, "19"}});
  ASSERT_EQ(Add(rel), StoreResult::Ok) << store_->LastError();
  EXPECT_EQ(store_->PendingRows(), 2u);
  ASSERT_EQ(store_->Commit({"host/1/cap", "J1", 42}), StoreResult::Ok) << store_->LastError();
  pg::Connection c = server_->Connect();
  const pg::Result rows = c.Query(
      "SELECT cic, \"localtime\"::text, tableoid::regclass::text FROM tbmes_iam UNION ALL "
      "SELECT cic, \"localtime\"::text, tableoid::regclass::text FROM tbmes_rel ORDER BY 1");
  ASSERT_EQ(rows.Rows(), 2);
  EXPECT_EQ(rows.Value(0, 1), "2026-12-16 12:34:56.789");
  EXPECT_EQ(rows.Value(0, 2), "tbmes_iam_20261216");
  EXPECT_EQ(rows.Value(1, 0), "19");
  EXPECT_EQ(rows.Value(1, 1), "2031-01-01 00:00:00");
  EXPECT_EQ(rows.Value(1, 2), "tbmes_rel_20310101");
}

TEST_F(PgStoreTest, PasswordAndUriParametersReachLibpq) {
  const std::string passfile =
      ::testing::TempDir() + "pg_store_test.pgpass." + std::to_string(::getpid());
  std::ofstream(passfile) << "127.0.0.1:" << server_->Port()
                          << ":tracer:tracer:" << server_->Password() << "\n";
  std::filesystem::permissions(
      passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct Case {
    const char* what;
    std::string uri_parameters;
    std::string password;    // DBPass
    const char* pgpassfile;  // PGPASSFILE (null: a file that does not exist)
    ConnectionCheck expected;
  };
  const Case kCases[] = {
      {"DBPass", "?sslmode=disable", server_->Password(), nullptr, ConnectionCheck::Reopened},
      {"PGPASSFILE", "?sslmode=disable", "", passfile.c_str(), ConnectionCheck::Reopened},
      {"no password", "?sslmode=disable", "", nullptr, ConnectionCheck::Unreachable},
      {"wrong DBPass", "?sslmode=disable", "wrong", passfile.c_str(), ConnectionCheck::Unreachable},
      // The test server has no TLS: sslmode=require from the URI must refuse it.
      {"sslmode=require", "?sslmode=require", server_->Password(), nullptr,
       ConnectionCheck::Unreachable},
  };
  for (const Case& c : kCases) {
    ::setenv("PGPASSFILE", c.pgpassfile ? c.pgpassfile : "/nonexistent/pgpass", 1);
    StoreConfig config;
    config.db_file = server_->Uri() + c.uri_parameters;
    config.db_pass = c.password;
    PostgresStore store(config);
    store.Init();
    EXPECT_EQ(store.ReconnectIfNeeded(), c.expected) << c.what << ": " << store.LastError();
    if (c.what == std::string_view("sslmode=require")) {
      EXPECT_NE(store.LastError().find("SSL"), std::string::npos) << store.LastError();
    }
  }
  ::unsetenv("PGPASSFILE");
  std::filesystem::remove(passfile);
}

TEST_F(PgStoreTest, OpenCallsOfThisControllerComeBackAsWritten) {
  calls::CallRow open = Call(5, controller_, calls::Outcome::Open);
  open.calledNumber = "456";
  open.alerted = kDay + 2.0 / 86400;
  open.callingDirection = 1;
  open.bChannel = 3;
  open.releasedBy = calls::ReleasedBy::Called;
  const calls::CallRow stale = [&] {
    calls::CallRow c = Call(4, controller_, calls::Outcome::Open);
    c.seized = kDay - 3;
    return c;
  }();
  // Another capture server's calls, with larger identifiers: neither read nor counted.
  server_->ConnectSuperuser(PostgresServer::kDatabase)
      .Exec(
          "INSERT INTO tbcalls (call_id, controller_id, protocol, outcome, seized) VALUES "
          "(99, 777, 'ISUP', 'OPEN', '2026-12-16 12:00:00')");
  for (const calls::CallRow& c : {Call(6, controller_, calls::Outcome::Answered), open, stale})
    ASSERT_EQ(store_->AddCall(c, true), StoreResult::Ok);
  ASSERT_EQ(store_->Commit({"k", "J", 1}), StoreResult::Ok) << store_->LastError();

  std::vector<calls::CallRow> rows;
  int64_t last = 0;
  ASSERT_EQ(store_->ReadOpenCalls(kDay - 1, rows, last), StoreResult::Ok) << store_->LastError();
  EXPECT_EQ(last, 6);
  ASSERT_EQ(rows.size(), 1u);
  // Times come back to the millisecond (as TIMESTAMP keeps them); the rest exactly.
  calls::CallRow back = rows[0];
  for (auto [got, want] : {std::pair{&back.seized, &open.seized}, {&back.alerted, &open.alerted}}) {
    ASSERT_TRUE(got->has_value());
    EXPECT_NEAR(**got, **want, 0.0006 / 86400);
    *got = *want;
  }
  EXPECT_EQ(back, open);
}

TEST_F(PgStoreTest, ABatchWhoseCommitFailsLeavesNothing) {
  // A deferred check that refuses position 13 at COMMIT, after every COPY and call row went in.
  server_->ConnectSuperuser(PostgresServer::kDatabase)
      .Exec(
          "CREATE FUNCTION refuse13() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF NEW.last_frame = 13 THEN RAISE EXCEPTION 'refused at commit'; END IF; "
          "RETURN NEW; END $$; "
          "CREATE CONSTRAINT TRIGGER refuse13 AFTER INSERT OR UPDATE ON tbjournalpos "
          "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse13()");
  auto add_batch = [&] {
    ASSERT_EQ(Add(Iam(1)), StoreResult::Ok) << store_->LastError();
    ASSERT_EQ(Add(Iam(2, kLaterDay)), StoreResult::Ok) << store_->LastError();
    ASSERT_EQ(store_->AddCall(Call(7, controller_, calls::Outcome::Open), true), StoreResult::Ok);
  };
  add_batch();
  EXPECT_EQ(store_->Commit({"k", "J", 13}), StoreResult::Unavailable);
  EXPECT_NE(store_->LastError().find("refused at commit"), std::string::npos)
      << store_->LastError();
  EXPECT_EQ(store_->PendingRows(), 0u);  // the batch is gone: the caller adds its rows again
  for (const char* table : {"tbmes_iam", "tbcalls", "tbjournalpos"})
    EXPECT_EQ(Count(table), "0") << table;

  // The same rows again, with a position that passes: all of it, once.
  add_batch();
  ASSERT_EQ(store_->Commit({"k", "J", 21}), StoreResult::Ok) << store_->LastError();
  EXPECT_EQ(Count("tbmes_iam"), "2");
  EXPECT_EQ(Count("tbcalls"), "1");
  JournalMark mark;
  ASSERT_EQ(store_->ReadMark("k", mark), MarkResult::Found);
  EXPECT_EQ(mark.position, 21u);
}

}  // namespace
}  // namespace tracer
