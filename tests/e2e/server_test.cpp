// The message database on a Firebird server of the test's own: the server fixture itself,
// tracer-schema creating a database through the server with the grants of a least-privilege
// login, and that login's rights and their limits. (The service's cases through a server, which
// hold on PostgreSQL too, are in server_backends_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "store_fixture.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/firebird_server.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using testing::CommandRun;
using testing::FirebirdServer;
using testing::QueryRows;
using testing::Rows;

// The expansion is a bare if around GTEST_SKIP, which returns from the function it stands in. It
// therefore has to be used directly in a test body or in SetUp; inside a helper it would leave
// only the helper and the test would carry on without a server.
#define SKIP_WITHOUT_SERVER()                                      \
  if (!FirebirdServer::Available())                                \
  GTEST_SKIP() << FirebirdServer::ServerBinary()                   \
               << " or isql-fb is not installed (Debian packages " \
                  "firebird3.0-server, firebird3.0-utils)"

// Written in lower case, while the tool's output is searched for TRACER_W: Firebird folds unquoted
// names to upper case, so both spell the same login.
const std::string kLogin = "tracer_w";
const std::string kLoginPassword = "TracerW2024";
const fb::ConnectParams kTracerLogin{kLogin, kLoginPassword, "WIN1251"};

// TRACER_DIST_DIR is a string literal joined to its neighbours at compile time. Only the program
// path is quoted here; args reaches the shell as it stands, so callers quote their own values.
CommandRun RunSchemaTool(const std::string& args) {
  return testing::RunCommand("'" TRACER_DIST_DIR "/tracer-schema' " + args);
}

TEST(FirebirdServerFixture, ServesLoginsAndComesBackOnTheSamePortAfterAStop) {
  SKIP_WITHOUT_SERVER();
  FirebirdServer server("fixture");
  const std::string db = server.Database("t.fdb");
  // The creating attachment is closed at once; the statements below name the database by its
  // connection string.
  fb::Attachment::Create(db, server.Sysdba(), "WIN1251", 16384).Detach();
  testing::Execute(db, "CREATE TABLE T (A INTEGER)", server.Sysdba());
  testing::Execute(db, "INSERT INTO T VALUES (1)", server.Sysdba());
  EXPECT_THROW(QueryRows(db, "SELECT A FROM T", {"SYSDBA", "wrong", "WIN1251"}), fb::Error)
      << "password checked";
  // Port, file and login are the ones that work through db, so the host is the only difference
  // that can make this fail.
  EXPECT_THROW(
      QueryRows("127.0.0.2/" + std::to_string(server.Port()) + ":" + server.DatabasePath("t.fdb"),
                "SELECT A FROM T", server.Sysdba()),
      fb::Error)
      << "listens on 127.0.0.1 only";

  // db was built before the stop and is used again after each restart, so the port has to stay the
  // same for it to remain valid.
  const uint16_t port = server.Port();
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_THROW(QueryRows(db, "SELECT A FROM T", server.Sysdba()), fb::Error)
      << "nothing serves while stopped";
  server.Start();
  EXPECT_EQ(server.Port(), port);
  EXPECT_EQ(QueryRows(db, "SELECT A FROM T", server.Sysdba()), (Rows{{"1"}}));

  // No Stop comes first here, so the committed row has to survive an abrupt end as well as an
  // orderly one.
  server.Kill();
  server.Start();
  EXPECT_EQ(QueryRows(db, "SELECT A FROM T", server.Sysdba()), (Rows{{"1"}}))
      << "back after a crash";
}

// A server with a message database made by tracer-schema through it, and the tracer's login.
class ServerDatabase : public ::testing::Test {
 protected:
  // A skip returns before server_ is set, and GoogleTest then leaves out the test body, so the
  // tests may use server_ unchecked. The login exists before any rights are granted, so a refusal
  // can't come from a missing user. The database itself is made later, by Create.
  void SetUp() override {
    SKIP_WITHOUT_SERVER();
    server_ = std::make_unique<FirebirdServer>("schema");
    db_ = server_->Database("trace.fdb");
    server_->CreateUser(kLogin, kLoginPassword);
  }

  // extra goes last and unquoted, so it can be empty or hold an option with its value. The MAC
  // matches the one the tests pass to PROC_GETCONTROLLERIDBYMAC.
  CommandRun Create(const std::string& extra) {
    return RunSchemaTool("create '" + db_ + "' --user SYSDBA --password " +
                         server_->SysdbaPassword() +
                         " --controller 000000000000 127.0.0.1 capture-sim " + extra);
  }
  // The quotes keep a login with spaces or a semicolon together as one argument, so the tool, not
  // the shell, gets to judge it.
  CommandRun Grant(const std::string& login) {
    return RunSchemaTool("grant '" + db_ + "' '" + login + "' --user SYSDBA --password " +
                         server_->SysdbaPassword());
  }

  // Whether the tracer's login may run the statement (a query when it starts with SELECT).
  bool Allowed(const std::string& sql) {
    // The prefix test is case-sensitive: "UPDATE OR INSERT" goes to Execute, and so would a
    // lower-case select. Statements that succeed leave their changes in the database for later
    // calls.
    try {
      if (sql.rfind("SELECT", 0) == 0)
        QueryRows(db_, sql, kTracerLogin);
      else
        testing::Execute(db_, sql, kTracerLogin);
      return true;
    } catch (const fb::Error& e) {
      // Every fb::Error counts as a refusal, a syntax error included, so the text is kept for
      // callers that need the reason. Success doesn't clear it.
      last_error_ = e.what();
      return false;
    }
  }

  // A pointer, because the server may be started only after the availability check; it ends with
  // the fixture, so each test has its own.
  std::unique_ptr<FirebirdServer> server_;
  std::string db_;
  std::string last_error_;
};

TEST_F(ServerDatabase, TheTracersLoginMayDoWhatTheTracerDoesAndNothingElse) {
  const CommandRun create = Create("--grant-user " + kLogin);
  ASSERT_EQ(create.exit_code, 0) << create.out;
  EXPECT_NE(create.out.find("rights of TRACER_W"), std::string::npos) << create.out;

  // The cases run in order on one database, and allowed means only that no error was raised, not
  // that rows were touched. Rights differ by operation: rows of TBMES_IAM may be inserted, read
  // and deleted, but not updated.
  struct Case {
    const char* sql;
    bool allowed;
  } cases[] = {
      // What the tracer does: register its controller, store rows, keep its journal position.
      {"SELECT CONTROLLERID FROM PROC_GETCONTROLLERIDBYMAC('000000000000', '127.0.0.1')", true},
      {"SELECT RESULT FROM PROC_CONNECT(1, 0)", true},
      {"SELECT RESULT FROM PROC_DISCONNECT(1)", true},
      {"INSERT INTO TBMES_IAM (CONTROLLERID, CIC) VALUES (1, 7)", true},
      {"INSERT INTO TBMES_Q931_SETUP (CONTROLLERID) VALUES (1)", true},
      {"SELECT COUNT(*) FROM TBMES_IAM", true},
      {"INSERT INTO TBJOURNALPOS (INSTANCE_KEY, JOURNAL_ID, LAST_FRAME) VALUES ('1', 'J', 0)",
       true},
      {"UPDATE TBJOURNALPOS SET LAST_FRAME = 5, UPDATED = CURRENT_TIMESTAMP WHERE INSTANCE_KEY = "
       "'1'",
       true},
      {"UPDATE OR INSERT INTO TBJOURNALPOS (INSTANCE_KEY, JOURNAL_ID, LAST_FRAME) VALUES ('2', "
       "'J', 9) MATCHING (INSTANCE_KEY)",
       true},
      {"SELECT LAST_FRAME FROM TBJOURNALPOS WHERE INSTANCE_KEY = '1'", true},
      // Reading the route KPIs (db/routekpi.sql).
      {"SELECT COUNT(*) FROM TRACER_ROUTE_HOURS", true},
      {"SELECT COUNT(*) FROM TRACER_ROUTE_KPI(CURRENT_TIMESTAMP - 1, NULL)", true},
      {"SELECT COUNT(*) FROM TRACER_ROUTE_CALLS", true},
      // Removal of old rows.
      {"DELETE FROM TBMES_IAM WHERE LOCALTIME < CURRENT_TIMESTAMP OR LOCALTIME IS NULL", true},
      {"DELETE FROM TBCALLS WHERE ENDED < CURRENT_TIMESTAMP", true},
      // Nothing more.
      {"DELETE FROM TBCONTROLLERS", false},
      {"UPDATE TBCONTROLLERS SET CONNECTED = 0", false},
      {"INSERT INTO TBCONTROLLERS (MAC) VALUES ('001122334455')", false},
      {"SELECT COUNT(*) FROM TBCONTROLLERS", false},
      {"UPDATE TBMES_IAM SET CIC = 0", false},
      {"DELETE FROM TBJOURNALPOS", false},
      {"DROP TABLE TBMES_IAM", false},
      {"DROP TABLE TBCONTROLLERS", false},
      {"DROP PROCEDURE PROC_CONNECT", false},
      {"DROP VIEW TRACER_ROUTE_HOURS", false},
      {"ALTER TABLE TBMES_IAM ADD EXTRA INTEGER", false},
      {"CREATE TABLE EXTRA (A INTEGER)", false},
      {"GRANT INSERT ON TBCONTROLLERS TO USER TRACER_W", false},
  };
  for (const Case& c : cases) {
    // Cleared so that a failure prints this statement's error, or nothing when a statement was
    // unexpectedly let through.
    last_error_.clear();
    EXPECT_EQ(Allowed(c.sql), c.allowed) << c.sql << "\n" << last_error_;
  }
  // The refusals were for want of rights, and the controller table is as it was.
  EXPECT_FALSE(Allowed("DELETE FROM TBCONTROLLERS"));
  // Allowed would also return false for a mistyped statement, so the message has to show that
  // rights were the cause.
  EXPECT_NE(last_error_.find("no permission"), std::string::npos) << last_error_;
  // Counted as SYSDBA because the tracer's login may not read this table; the one row is the
  // controller given to Create.
  EXPECT_EQ(QueryRows(db_, "SELECT COUNT(*) FROM TBCONTROLLERS", server_->Sysdba()), (Rows{{"1"}}));
}

TEST_F(ServerDatabase, GrantGivesTheRightsOnADatabaseMadeWithoutThem) {
  const CommandRun create = Create("");
  ASSERT_EQ(create.exit_code, 0) << create.out;
  // These refusals set the baseline: the same two statements pass further down, and only Grant has
  // run in between.
  EXPECT_FALSE(Allowed("INSERT INTO TBMES_IAM (CONTROLLERID) VALUES (1)"));
  EXPECT_FALSE(Allowed("SELECT CONTROLLERID FROM PROC_GETCONTROLLERIDBYMAC('000000000000', '')"));

  const CommandRun bad = Grant("tracer_w; DROP TABLE TBMES_IAM");
  EXPECT_EQ(bad.exit_code, 2) << bad.out;
  EXPECT_NE(bad.out.find("is not an identifier"), std::string::npos) << bad.out;
  // Had the text after the semicolon been executed, this query would throw for want of the table.
  // The count is 0 because the insert above was refused.
  EXPECT_EQ(QueryRows(db_, "SELECT COUNT(*) FROM TBMES_IAM", server_->Sysdba()), (Rows{{"0"}}));

  const CommandRun grant = Grant(kLogin);
  ASSERT_EQ(grant.exit_code, 0) << grant.out;
  // The expected number comes from the system tables, so adding a message table needs no change
  // here. STARTING WITH takes the underscore literally, where LIKE would treat it as a wildcard.
  const std::string tables = QueryRows(
      db_, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'TBMES_'",
      server_->Sysdba())[0][0];
  EXPECT_NE(grant.out.find("granted TRACER_W a tracer's rights on " + db_ + ": " + tables +
                           " message table(s), the journal position table"),
            std::string::npos)
      << grant.out;
  EXPECT_TRUE(Allowed("INSERT INTO TBMES_IAM (CONTROLLERID) VALUES (1)")) << last_error_;
  EXPECT_TRUE(Allowed("SELECT CONTROLLERID FROM PROC_GETCONTROLLERIDBYMAC('000000000000', '')"))
      << last_error_;
  // The later grant must stay as narrow as the one made at creation.
  EXPECT_FALSE(Allowed("DELETE FROM TBCONTROLLERS"));
  // Granting again changes nothing and fails nothing.
  EXPECT_EQ(Grant(kLogin).exit_code, 0);
}

}  // namespace
}  // namespace tracer
