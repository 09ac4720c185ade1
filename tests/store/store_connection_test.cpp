// The store's connection and the controller procedures, against real embedded databases: the
// project's controller SQL, and a scripted database whose procedures return what a test asks.
#include <gtest/gtest.h>

#include <thread>

#include "common/string_list.h"
#include "store/firebird_store.h"
#include "store/sql_script.h"
#include "store/store_state.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using testing::ControllersSql;
using testing::CreateDatabase;
using testing::Execute;
using testing::JournalSql;
using testing::LogCapture;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;

// Procedures of the scripted database: one row with V when HASROW = 1, no row when HASROW = 0,
// an exception when HASROW = 2.
constexpr const char* kScriptedSql = R"(
CREATE TABLE TBCONTROLLERS (ID INTEGER);
CREATE TABLE TBRESULT (V INTEGER, HASROW SMALLINT);
INSERT INTO TBRESULT VALUES (NULL, 0);
CREATE EXCEPTION E_SCRIPTED 'scripted failure';
SET TERM ^ ;
CREATE PROCEDURE PROC_GETCONTROLLERIDBYMAC (AMAC VARCHAR(32), AADDRESS VARCHAR(255))
RETURNS (R INTEGER) AS
BEGIN
  IF (EXISTS(SELECT 1 FROM TBRESULT WHERE HASROW = 2)) THEN EXCEPTION E_SCRIPTED;
  FOR SELECT V FROM TBRESULT WHERE HASROW = 1 INTO :R DO SUSPEND;
END^
CREATE PROCEDURE PROC_CONNECT (AID INTEGER, AMODE INTEGER) RETURNS (R INTEGER) AS
BEGIN
  IF (EXISTS(SELECT 1 FROM TBRESULT WHERE HASROW = 2)) THEN EXCEPTION E_SCRIPTED;
  FOR SELECT V FROM TBRESULT WHERE HASROW = 1 INTO :R DO SUSPEND;
END^
CREATE PROCEDURE PROC_DISCONNECT (AID INTEGER) RETURNS (R INTEGER) AS
BEGIN
  IF (EXISTS(SELECT 1 FROM TBRESULT WHERE HASROW = 2)) THEN EXCEPTION E_SCRIPTED;
  FOR SELECT V FROM TBRESULT WHERE HASROW = 1 INTO :R DO SUSPEND;
END^
SET TERM ; ^
)";

// The databases are made once for the suite and shared by its tests, so rows written by one test
// are still there for the next. A test therefore sets the rows it depends on itself, and puts its
// wishes into config_ before Init(), since the store works from the configuration it finds there.
class StoreConnectionTest : public testing::StoreTest {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist first: both path functions below go through dir_.
    dir_ = new TempDir("connection");
    CreateDatabase(ControllersDb(), {ControllersSql(), JournalSql()});
    CreateDatabase(ScriptedDb(), {kScriptedSql});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string ControllersDb() { return dir_->file("controllers.fdb"); }
  static std::string ScriptedDb() { return dir_->file("scripted.fdb"); }

  void SetUp() override { config_ = testing::TestStoreConfig(ControllersDb()); }

  // A pointer, because the directory must outlive the single test objects and be removed at a
  // known moment, after the last test of the suite.
  static TempDir* dir_;
  LogCapture log_;
};

TempDir* StoreConnectionTest::dir_ = nullptr;

TEST_F(StoreConnectionTest, ControllerProceduresOfTheProjectSql) {
  // The table is shared by the suite, so it is emptied to make ID 7 the one known controller.
  // Other tests ask for FFFFFFFFFFFF, which stays unknown whether or not this test ran before
  // them.
  Execute(ControllersDb(), "DELETE FROM TBCONTROLLERS");
  Execute(ControllersDb(),
          "INSERT INTO TBCONTROLLERS (ID, MAC, SERVER_ADDRESS, NAME) VALUES (7, '0011223344AA', "
          "'127.0.0.1', 'lab')");
  Init();
  EXPECT_EQ(store_->GetControllerID("0011223344AA", "127.0.0.1"), 7);
  EXPECT_EQ(store_->GetControllerID("FFFFFFFFFFFF", "127.0.0.1"), -1);
  EXPECT_EQ(store_->Connect(7, 1), 0);
  // The second argument of Connect arrives in LAST_RECOVERY_MODE. The time of connecting cannot be
  // foretold, so IIF reduces it to 0 or 1, set or not set.
  EXPECT_EQ(QueryRows(ControllersDb(),
                      "SELECT CONNECTED, LAST_RECOVERY_MODE, IIF(CONNECTED_AT IS NULL, 0, 1) "
                      "FROM TBCONTROLLERS WHERE ID = 7"),
            (Rows{{"1", "1", "1"}}));
  EXPECT_EQ(store_->Connect(8, 0), -1);
  EXPECT_EQ(store_->Disconnect(7), 0);
  EXPECT_EQ(QueryRows(ControllersDb(),
                      "SELECT CONNECTED, IIF(DISCONNECTED_AT IS NULL, 0, 1) FROM TBCONTROLLERS "
                      "WHERE ID = 7"),
            (Rows{{"0", "1"}}));
  EXPECT_EQ(store_->Disconnect(8), -1);
  EXPECT_EQ(log_.Count("DBGetControllerID:: (0011223344AA) -> 7"), 1);
  EXPECT_EQ(log_.Count("DBConnect:: (7, 1) -> 0"), 1);
  EXPECT_EQ(log_.Count("DBDisconnect:: (7) -> 0"), 1);
}

// The two kinds of call read the same returned value differently. GetControllerID accepts positive
// numbers only: 0, NULL and no row all become -1. For Connect and Disconnect, NULL and no row
// count as 0, a positive value such as 5 is passed through, and -3 becomes -1.
TEST_F(StoreConnectionTest, ProcedureResultsAreMapped) {
  struct Case {
    const char* name;
    // Pasted unquoted into the UPDATE, so "NULL" sets a real SQL NULL and not a text.
    const char* v;  // SQL literal of the value the procedures return
    int has_row;
    int controller_id;  // DBGetControllerID
    int connect;        // DBConnect and DBDisconnect
  } cases[] = {
      {"positive", "7", 1, 7, 7},    {"five", "5", 1, 5, 5},     {"zero", "0", 1, -1, 0},
      {"negative", "-3", 1, -1, -1}, {"null", "NULL", 1, -1, 0}, {"no row", "NULL", 0, -1, 0},
  };
  config_.db_file = ScriptedDb();
  Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is made from outside while the store lives on through all cases, so each call has
    // to see the row committed just before it and not an older state.
    Execute(ScriptedDb(), std::string("UPDATE TBRESULT SET V = ") + c.v +
                              ", HASROW = " + std::to_string(c.has_row));
    EXPECT_EQ(store_->GetControllerID("001122334455", "10.0.0.1"), c.controller_id);
    EXPECT_EQ(store_->Connect(3, 1), c.connect);
    EXPECT_EQ(store_->Disconnect(3), c.connect);
  }
}

// With HASROW = 2 every scripted procedure raises E_SCRIPTED. The call must answer -1 and write
// one failure line, followed by the statement and one named parameter as continuation lines.
TEST_F(StoreConnectionTest, FailingProcedureWritesForcedFailureAndContinuationLines) {
  struct Case {
    // Both settings occur, 1 for the first case and 0 for the others, and the failure lines are
    // expected under either.
    int protocol;
    std::function<int()> call;
    // What follows the failure line, in order; the failure line itself is checked by its parts
    // because it carries the engine's text.
    std::vector<std::string> lines;
  } cases[] = {
      {1,
       [this] { return store_->GetControllerID("001122334455", "10.0.0.1"); },
       {"<        > SQL:", "SELECT * FROM PROC_GETCONTROLLERIDBYMAC(?, ?)",
        "<        > MAC:", "001122334455"}},
      {0,
       [this] { return store_->Connect(42, 1); },
       {"<        > SQL:", "SELECT * FROM PROC_CONNECT(?, ?)", "<        > ControllerID:", "42"}},
      {0,
       [this] { return store_->Disconnect(42); },
       {"<        > SQL:", "SELECT * FROM PROC_DISCONNECT(?)", "<        > ControllerID:", "42"}},
  };
  config_.db_file = ScriptedDb();
  Execute(ScriptedDb(), "UPDATE TBRESULT SET V = 1, HASROW = 2");
  for (const Case& c : cases) {
    config_.protocol = c.protocol;
    Init();
    // The connection is opened before the log is cleared. Otherwise the DBOpen lines of the first
    // call would be counted among the five lines expected below.
    ASSERT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened);
    log_.Clear();
    EXPECT_EQ(c.call(), -1);
    const std::vector<std::string> lines = log_.Lines();
    // One failure line and four continuation lines.
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("<n> DB")) << lines[0];
    EXPECT_NE(lines[0].find(":: FAIL: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("scripted failure"), std::string::npos) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
  }
  // The failure left no transaction behind: the next call on the same connection succeeds.
  Execute(ScriptedDb(), "UPDATE TBRESULT SET V = 9, HASROW = 1");
  EXPECT_EQ(store_->GetControllerID("001122334455", "10.0.0.1"), 9);
  // Back to the row the database was created with, because the scripted database is shared with
  // other tests.
  Execute(ScriptedDb(), "UPDATE TBRESULT SET V = NULL, HASROW = 0");
}

TEST_F(StoreConnectionTest, ReconnectedFlagOnFirstOpenAndAfterReopening) {
  Init();
  EXPECT_EQ(log_.Count("CreateDBControls:: OK"), 1);
  EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened);
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{"CreateDBControls:: OK",
                                      "<n> DBOpen:: Connecting to " + ControllersDb(),
                                      "<n> DBOpen:: Successfully connected to database"}));
  log_.Clear();
  // A healthy connection: no DBOpen line, no flag.
  EXPECT_EQ(store_->GetControllerID("FFFFFFFFFFFF", "x"), -1);
  // GetControllerID answers -1 for an unknown MAC and for a failed call alike, so the state of the
  // connection is judged here and by the log, not by that result.
  EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Usable);
  EXPECT_EQ(log_.Count("DBOpen::"), 0);

  // Closing and the next operation reopening sets the flag once more.
  {
    store_detail::OperationLock hold(*store_->State());
    EXPECT_EQ(store_->Close(), 0);
  }
  EXPECT_EQ(log_.Count("DBClose:: Successfully disconnected from database"), 1);
  EXPECT_EQ(store_->GetControllerID("FFFFFFFFFFFF", "x"), -1);
  EXPECT_EQ(log_.Count("DBOpen:: Connecting to"), 1);
  // The reopening happened inside GetControllerID, yet it is reported here: the flag waits for the
  // next ReconnectIfNeeded, which hands it out once. The second call therefore finds the
  // connection merely Usable.
  EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened);
  EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Usable);
}

TEST_F(StoreConnectionTest, OpeningFailuresAreForcedAndRetried) {
  struct Case {
    const char* name;
    std::string file;
    int32_t db_time;
  } cases[] = {
      {"missing file", dir_->file("missing.fdb"), 0},
      {"empty name", "", 0},
      {"negative idle timeout", ControllersDb(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    config_.db_file = c.file;
    config_.db_time_ms = c.db_time;
    config_.protocol = 0;
    Init();
    EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Unreachable);
    EXPECT_EQ(store_->GetControllerID("001122334455", "x"), -1);
    const std::vector<std::string> lines = log_.Lines();
    // Two operations, two lines: each tries to open again and reports its own failure, even with
    // protocol 0.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
      EXPECT_TRUE(line.starts_with("<n> DBOpen:: Cannot connect to database: ")) << line;
    Done();
  }
}

// A database file still being made is not used until the controller objects are there; the journal
// position table is looked up at every attachment, and the log tells when it is missing and when
// it is there again.
TEST_F(StoreConnectionTest, ADatabaseBeingMadeWaitsAndThePositionTableIsLookedUpAtEveryAttachment) {
  // A file of its own, since this test starts from a database without any objects and adds them
  // step by step.
  config_.db_file = dir_->file("being_made.fdb");
  CreateDatabase(config_.db_file, {});
  // Runs over a separate attachment that is gone again when the call returns, as an
  // administrator's script would be.
  auto run_script = [this](const std::string& script) {
    fb::Attachment att = fb::Attachment::Open(config_.db_file, testing::TestConnectParams());
    RunSqlScript(att, script);
    att.Detach();
  };
  // The position table is looked up only while attaching, so a changed schema shows after a close
  // and a new opening. The lock is released before Available() opens the connection.
  auto reattach = [this] {
    {
      store_detail::OperationLock hold(*store_->State());
      store_->Close();
    }
    return store_->Available();
  };
  Init();
  EXPECT_FALSE(store_->Available());
  EXPECT_EQ(log_.Count("DBOpen:: Cannot connect to database: " + config_.db_file +
                       " is not complete yet (TBCONTROLLERS, PROC_GETCONTROLLERIDBYMAC, "
                       "PROC_CONNECT, PROC_DISCONNECT missing)"),
            1);
  {
    store_detail::OperationLock look(*store_->State());
    EXPECT_FALSE(store_->State()->attachment.Attached()) << "the attachment was let go";
  }

  const std::string missing = "DBOpen:: the journal position table TBJOURNALPOS is missing in " +
                              config_.db_file + "; run db/journal.sql on the database";
  run_script(ControllersSql());
  // No reattach is needed here: the incomplete database was let go, so this call attaches afresh
  // and finds the controller objects.
  EXPECT_TRUE(store_->Available());
  EXPECT_FALSE(store_->KeepsPosition());
  EXPECT_TRUE(reattach());
  EXPECT_FALSE(store_->KeepsPosition());
  EXPECT_EQ(log_.Count(missing), 1) << "told once, not at every attachment";
  JournalMark mark{"host|1|x", "journal", 7};
  // The same object gives the identity and takes the result. The row journal, 7 read at the end
  // shows that a NotKept answer leaves the mark as it was.
  EXPECT_EQ(store_->ReadMark(mark.identity, mark), MarkResult::NotKept);
  EXPECT_EQ(store_->CommitMessages(&mark).status, StoreResult::Ok)
      << "commits go on without the position";

  run_script(JournalSql());
  EXPECT_TRUE(reattach());
  EXPECT_TRUE(store_->KeepsPosition());
  EXPECT_EQ(log_.Count("DBOpen:: the journal position table TBJOURNALPOS is there now: the "
                       "position is kept with every commit"),
            1);
  // No message was added in this test, so the mark alone is enough for the commit to write its
  // row.
  EXPECT_EQ(store_->CommitMessages(&mark).status, StoreResult::Ok);
  EXPECT_EQ(QueryRows(config_.db_file, "SELECT JOURNAL_ID, LAST_FRAME FROM TBJOURNALPOS"),
            (Rows{{"journal", "7"}}));
  EXPECT_EQ(log_.Count(missing), 1);
}

TEST_F(StoreConnectionTest, IdleTimeoutClosesAndTheNextOperationReopens) {
  config_.db_time_ms = 150;
  Init();
  ASSERT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened);
  store_detail::StoreState& state = *store_->State();

  // Never while an operation holds the lock.
  {
    store_detail::OperationLock hold(state);
    // More than three times the 150 ms timeout, so an idle close that ignored the lock would show.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(state.attachment.Attached());
  }
  EXPECT_EQ(log_.Count("DBClose::"), 0);
  // Idle past the timeout: closed (watched through the log, without touching the store).
  for (int i = 0; i < 200 && log_.Count("DBClose::") == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log_.Count("DBClose:: Successfully disconnected from database"), 1);
  {
    store_detail::OperationLock look(state);
    EXPECT_FALSE(state.attachment.Attached());
  }
  // The next operation reopens and reports it.
  EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened);
  // The first opening and the one after the idle close.
  EXPECT_EQ(log_.Count("DBOpen:: Connecting to"), 2);
}

}  // namespace
}  // namespace tracer

namespace tracer {
namespace {

// DbCachePages gives the store's own connection that many page buffers; 0 leaves the engine's
// default, which a plain connection shows.
TEST_F(StoreConnectionTest, TheConnectionHasTheCachePagesAskedFor) {
  const std::string default_pages =
      QueryRows(ControllersDb(), "SELECT MON$PAGE_BUFFERS FROM MON$DATABASE",
                testing::TestConnectParams())
          .at(0)
          .at(0);
  // The 0 comes after 1000, so the second pass also shows that the size asked for earlier does not
  // stay.
  for (const auto& [asked, expected] :
       std::vector<std::pair<int32_t, std::string>>{{1000, "1000"}, {0, default_pages}}) {
    SCOPED_TRACE("DbCachePages=" + std::to_string(asked));
    config_.db_cache_pages = asked;
    Init();
    ASSERT_TRUE(store_->Available());
    // The attachment is used directly below, past the store's own methods, so the lock keeps the
    // idle close away from it. It is released at the end of each pass, before the next Init().
    store_detail::OperationLock hold(*store_->State());
    fb::Attachment& att = store_->State()->attachment;
    fb::Transaction tra;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    fb::Statement stmt;
    // Asked over the store's own attachment, because another connection could show a cache of its
    // own.
    stmt.Prepare(att, tra, "SELECT MON$PAGE_BUFFERS FROM MON$DATABASE");
    fb::MessageBuffer out = stmt.MakeOutput();
    fb::Cursor cursor;
    cursor.Open(stmt, tra, nullptr, out);
    ASSERT_TRUE(cursor.Fetch(out));
    EXPECT_EQ(Trim(out.GetText(0)), expected);
    // The cursor belongs to the transaction, so it is closed before the commit ends that.
    cursor.Close();
    tra.Commit();
  }
}

}  // namespace
}  // namespace tracer
