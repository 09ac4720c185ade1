// Storing message records into a real embedded database: which records are active, the
// column-type cache, the statement of a record, the row it gives, and the lines of a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "store/firebird_store.h"
#include "store/insert_plan.h"
#include "store/store_state.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using testing::ControllersSql;
using testing::CreateDatabase;
using testing::Execute;
using testing::LogCapture;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A record as a decoder makes it: typed values, field ids from the record's own name table.
class TypedRecord {
 public:
  TypedRecord& Int(std::string_view name, int64_t value) {
    RecordLine& line = Add(name, std::to_string(value));
    line.Kind = FieldKind::Integer;
    line.Number = value;
    return *this;
  }
  TypedRecord& Time(std::string_view name, double days, std::string shown) {
    RecordLine& line = Add(name, std::move(shown));
    line.Kind = FieldKind::Time;
    line.Days = days;
    return *this;
  }
  TypedRecord& Text(std::string_view name, std::string value) {
    Add(name, std::move(value));
    return *this;
  }
  void Clear() { lines_.clear(); }
  RecordView View() const { return RecordView(lines_, &names_); }

 private:
  RecordLine& Add(std::string_view name, std::string value) {
    const FieldId id = names_.Intern(name);
    const std::string& kept = values_.emplace_back(std::move(value));
    return lines_.emplace_back(RecordLine{names_.Name(id), kept, FieldKind::Text, 0, 0, id});
  }
  FieldNameTable names_;
  std::deque<std::string> values_;
  std::vector<RecordLine> lines_;
};

constexpr const char* kTablesSql = R"(
CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "SIGNALTYPE" SMALLINT,
  "CIC" INTEGER, "NOTE" VARCHAR(300), "CALLINGPARTYNUMBER__ADDRESS_SI" VARCHAR(20));
CREATE TABLE TBMES_NOLT ("CONTROLLERID" INTEGER, "NOTE" VARCHAR(20));
)";

class StoreInsertTest : public testing::StoreTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("insert");
    CreateDatabase(Db(), {ControllersSql(), kTablesSql});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("messages.fdb"); }

  void SetUp() override {
    config_ = testing::TestStoreConfig(Db());
    config_.active_messages = "IAM,NOLT,";
    Execute(Db(), "DELETE FROM TBMES_IAM");
    Execute(Db(), "DELETE FROM TBMES_NOLT");
    Init();
  }

  static Fields Example() {
    return {{"ControllerID", "3"}, {"LocalTime", "46000.5"}, {"SignalType", "1"},
            {"Descr", "x"},        {"Table", "IAM"},         {"CIC", "12"}};
  }
  static Rows IamRows() {
    return QueryRows(Db(),
                     "SELECT CONTROLLERID, CAST(\"LOCALTIME\" AS VARCHAR(24)), SIGNALTYPE, CIC, "
                     "NOTE, CALLINGPARTYNUMBER__ADDRESS_SI FROM TBMES_IAM ORDER BY CIC");
  }

  static TempDir* dir_;
  LogCapture log_;
};

TempDir* StoreInsertTest::dir_ = nullptr;

TEST_F(StoreInsertTest, CacheHoldsListedTablesOnlyAndSkipsMissingOnes) {
  config_.active_messages = "iam, nosuch,\"NOLT\",";
  Init();
  EXPECT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  EXPECT_EQ(
      store_->ColumnTypeCacheLines(),
      (std::vector<std::string>{"IAM:CONTROLLERID=8|LONG", "IAM:LOCALTIME=35|TIMESTAMP",
                                "IAM:SIGNALTYPE=7|SHORT", "IAM:CIC=8|LONG", "IAM:NOTE=37|VARYING",
                                "IAM:CALLINGPARTYNUMBER__ADDRESS_SI=37|VARYING",
                                "NOLT:CONTROLLERID=8|LONG", "NOLT:NOTE=37|VARYING"}));
  EXPECT_EQ(log_.Count("DBGetTableFieldsData:: 0"), 1);
  EXPECT_EQ(store_->GetFieldDataType("iam", "Cic"), 8);
  EXPECT_EQ(store_->GetFieldDataType("IAM", "Descr"), -1);
  EXPECT_EQ(log_.Count("GetFieldDataType:: IAM:Descr=-1"), 1);
  // A record of the lower-case item reaches TBMES_IAM.
  Fields record = Example();
  record[4].second = "iam";
  EXPECT_EQ(store_->Store(RecordView(record)), StoreResult::Ok);
  EXPECT_EQ(IamRows().size(), 1u);
}

TEST_F(StoreInsertTest, TheExampleRecordGivesOneRowInRecordOrder) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  const Fields record = Example();
  store_detail::TablePlan table("IAM", store_->State()->columns);
  store_detail::InsertPlan plan;
  store_detail::PlanInsert(RecordView(record), table, plan, true);
  std::vector<std::string> columns;
  for (int column : plan.columns) columns.push_back(table.Columns().at(column).name);
  EXPECT_EQ(columns, (std::vector<std::string>{"CONTROLLERID", "LOCALTIME", "SIGNALTYPE", "CIC"}));
  ASSERT_EQ(plan.unknown.size(), 1u);
  EXPECT_EQ(*plan.unknown[0], "GetFieldDataType:: IAM:Descr=-1");
  EXPECT_EQ(store_detail::InsertSql(plan),
            "INSERT INTO TBMES_IAM (\"CONTROLLERID\", \"LOCALTIME\", \"SIGNALTYPE\", \"CIC\") "
            "VALUES (?, ?, ?, ?)");
  ASSERT_EQ(plan.values.size(), 4u);
  EXPECT_EQ(plan.values[1].kind, store_detail::InsertValue::LocalTime);
  EXPECT_EQ(plan.values[2].kind, store_detail::InsertValue::Integer);
  EXPECT_EQ(plan.values[3].text, "12");
  log_.Clear();

  EXPECT_EQ(store_->Store(RecordView(record)), StoreResult::Ok);
  EXPECT_EQ(IamRows(), (Rows{{"3", "2025-12-09 12:00:00.0000", "1", "12", "<null>", "<null>"}}));
  // Descr has no column: the statement builder logs it twice per statement.
  EXPECT_EQ(log_.Count("GetFieldDataType:: IAM:Descr=-1"), 2);
  EXPECT_EQ(log_.Count("DBStoreMessage:: IAM"), 1);
}

TEST_F(StoreInsertTest, ValuesAreStoredAsGiven) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  const std::string long_note(250, 'n');  // longer than a first prepared text parameter
  struct Case {
    const char* name;
    const char* cic;
    std::string line;   // name of the extra line
    std::string value;  // its value
    std::string note;   // NOTE column afterwards
    std::string calling;
  } cases[] = {
      {"empty value", "1", "Note", "", "<null>", "<null>"},
      {"blank value", "2", "Note", "  \t", "<null>", "<null>"},
      {"apostrophe", "3", "Note", "it's O'Hara", "it's O'Hara", "<null>"},
      {"value kept untrimmed", "4", "Note", " a ", "a", "<null>"},  // CHAR trimming by the query
      {"long value", "5", "Note", long_note, long_note, "<null>"},
      {"name over 30 characters", "6", "CallingPartyNumber__Address.Signals", "12345", "<null>",
       "12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fields record{{"ControllerID", "3"},
                        {"LocalTime", "46000.25"},
                        {"Table", "IAM"},
                        {"CIC", c.cic},
                        {c.line, c.value}};
    ASSERT_EQ(store_->Store(RecordView(record)), StoreResult::Ok);
    const Rows rows = QueryRows(Db(), std::string("SELECT NOTE, CALLINGPARTYNUMBER__ADDRESS_SI, "
                                                  "CHAR_LENGTH(NOTE) FROM TBMES_IAM WHERE CIC = ") +
                                          c.cic);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.note);
    EXPECT_EQ(rows[0][1], c.calling);
    if (c.note != "<null>") {
      EXPECT_EQ(rows[0][2], std::to_string(c.value.size()));
    }
  }
}

TEST_F(StoreInsertTest, FailedStoreWritesFailSqlAndEveryRecordLine) {
  struct Case {
    const char* name;
    Fields record;
    const char* message;  // part of the FAIL line
    const char* sql;      // the SQL line
  } cases[] = {
      {"table without LocalTime",
       {{"ControllerID", "3"}, {"LocalTime", "46000.5"}, {"Table", "NOLT"}},
       "LocalTime",
       "INSERT INTO TBMES_NOLT (\"CONTROLLERID\") VALUES (?)"},
      {"LocalTime not a number",
       {{"ControllerID", "3"}, {"LocalTime", "noon"}, {"Table", "IAM"}},
       "'noon' is not a valid floating point value",
       "INSERT INTO TBMES_IAM (\"CONTROLLERID\", \"LOCALTIME\") VALUES (?, ?)"},
      {"value the server cannot convert",
       {{"LocalTime", "46000.5"}, {"CIC", "twelve"}, {"Table", "IAM"}},
       "twelve",
       "INSERT INTO TBMES_IAM (\"LOCALTIME\", \"CIC\") VALUES (?, ?)"},
      {"table with no known column",
       {{"LocalTime", "46000.5"}, {"Table", "AM"}},
       "LocalTime",
       "INSERT INTO TBMES_AM () VALUES ()"},
      {"table name that is no identifier",
       {{"LocalTime", "46000.5"}, {"Table", "IAM;DROP TABLE TBMES_IAM"}},
       "invalid table name",
       ""},
  };
  config_.protocol = 0;
  Init();
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_EQ(store_->Store(RecordView(c.record)), StoreResult::Refused);
    const std::vector<std::string> lines = log_.Lines();
    ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("<n> DBStoreMessage:: FAIL: ")) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    std::vector<std::string> expected{"<        > SQL:"};
    if (*c.sql) expected.push_back(c.sql);
    expected.push_back("<        > PAR:");
    for (const auto& [name, value] : c.record) expected.push_back(name + "=" + value);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
  }
  // Nothing was stored, the table is still there, and the connection still stores.
  EXPECT_TRUE(IamRows().empty());
  EXPECT_EQ(store_->Store(RecordView(Example())), StoreResult::Ok);
  EXPECT_EQ(IamRows().size(), 1u);
}

TEST_F(StoreInsertTest, StoreWithTheDatabaseDownFailsWithOneLine) {
  config_.db_file = dir_->file("down.fdb");
  Init();
  EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Unreachable);
  EXPECT_EQ(store_->Store(RecordView(Example())), StoreResult::Refused);
  EXPECT_EQ(log_.Count("DBOpen:: Cannot connect to database"), 2);
  EXPECT_EQ(log_.Count("DBStoreMessage"), 0);
}

TEST_F(StoreInsertTest, RecordsOfChangingShapeEachGiveOneRow) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  // Column lists alternate so prepared statements are reused and new ones made.
  for (int i = 1; i <= 30; ++i) {
    Fields record{{"ControllerID", "1"},
                  {"LocalTime", "46000.5"},
                  {"Table", "IAM"},
                  {"CIC", std::to_string(i)}};
    if (i % 2) record.emplace_back("Note", std::string(static_cast<size_t>(i) * 9, 'x'));
    if (i % 3 == 0) record.emplace_back("SignalType", std::to_string(i % 4));
    ASSERT_EQ(store_->Store(RecordView(record)), StoreResult::Ok) << i;
  }
  // The cache reloads (as at every registration) and storing goes on.
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  ASSERT_EQ(store_->Store(RecordView(Example())), StoreResult::Ok);
  EXPECT_EQ(QueryRows(Db(), "SELECT COUNT(*), SUM(CIC), SUM(CHAR_LENGTH(NOTE)) FROM TBMES_IAM"),
            (Rows{{"31", "477", "2025"}}));
}

TEST_F(StoreInsertTest, RecordFromTextLines) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  const std::vector<std::string> lines{"ControllerID=3", "LocalTime=46000.5", "Table=IAM",
                                       "CIC=77",         "Note=a=b",          "junk"};
  EXPECT_EQ(store_->Store(RecordView(lines)), StoreResult::Ok);
  EXPECT_EQ(QueryRows(Db(), "SELECT NOTE FROM TBMES_IAM WHERE CIC = 77"), (Rows{{"a=b"}}));
}

// Group commit: rows share a transaction until committed; the database rejecting one row undoes
// only that statement, and its FAIL/SQL/PAR lines are written as for a single store.
TEST_F(StoreInsertTest, ABatchWithARejectedRowCommitsAllTheOthers) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  auto row = [](int cic, const std::string& note) {
    Fields record = Example();
    record[5].second = std::to_string(cic);
    record.emplace_back("Note", note);
    return record;
  };
  log_.Clear();
  EXPECT_EQ(store_->Add(RecordView(row(1, "a"))), StoreResult::Ok);
  EXPECT_EQ(store_->Add(RecordView(row(2, "b"))), StoreResult::Ok);
  // Too long for NOTE VARCHAR(300): the engine refuses this statement only.
  EXPECT_EQ(store_->Add(RecordView(row(3, std::string(301, 'x')))), StoreResult::Refused);
  EXPECT_EQ(store_->Add(RecordView(row(4, "d"))), StoreResult::Ok);
  EXPECT_EQ(store_->PendingMessages(), 3u);
  // Nothing is visible to another attachment before the commit.
  EXPECT_EQ(QueryRows(Db(), "SELECT COUNT(*) FROM TBMES_IAM"), (Rows{{"0"}}));
  EXPECT_EQ(store_->CommitMessages().rows, 3u);
  EXPECT_EQ(store_->PendingMessages(), 0u);
  EXPECT_EQ(QueryRows(Db(), "SELECT CIC, NOTE FROM TBMES_IAM ORDER BY CIC"),
            (Rows{{"1", "a"}, {"2", "b"}, {"4", "d"}}));

  const std::vector<std::string> lines = log_.Lines();
  auto fail = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("<n> DBStoreMessage:: FAIL: ");
  });
  ASSERT_NE(fail, lines.end());
  ASSERT_GE(lines.end() - fail, 5);
  EXPECT_EQ(fail[1], "<        > SQL:");
  EXPECT_TRUE(fail[2].starts_with("INSERT INTO TBMES_IAM (")) << fail[2];
  EXPECT_EQ(fail[3], "<        > PAR:");
  EXPECT_EQ(fail[4], "ControllerID=3");
  EXPECT_EQ(log_.Count("DBStoreMessage:: FAIL"), 1);
  EXPECT_EQ(log_.Count("DBCommit:: 3 row(s)"), 1);
}

// Every way a batch can end commits it: an operation with its own transaction, closing the
// connection and the end of the store.
TEST_F(StoreInsertTest, PendingRowsAreCommittedByEveryOperationThatEndsTheBatch) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  auto add = [this](int cic) {
    Fields record = Example();
    record[5].second = std::to_string(cic);
    return store_->Add(RecordView(record));
  };
  auto count = [] { return QueryRows(Db(), "SELECT COUNT(*) FROM TBMES_IAM")[0][0]; };

  ASSERT_EQ(add(1), StoreResult::Ok);
  EXPECT_EQ(store_->Disconnect(7),
            -1);  // unknown controller; the batch is committed before it runs
  EXPECT_EQ(count(), "1");

  ASSERT_EQ(add(2), StoreResult::Ok);
  store_->Close();
  EXPECT_EQ(count(), "2");

  ASSERT_EQ(add(3), StoreResult::Ok);
  Done();
  EXPECT_EQ(count(), "3");

  // The idle timeout leaves a batch with rows alone (its commit carries the worker's journal
  // position); once committed, the idle connection closes.
  config_.db_time_ms = 200;
  Init();
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);  // the column types are the store's own
  ASSERT_EQ(add(4), StoreResult::Ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(count(), "3");
  EXPECT_EQ(store_->CommitMessages().rows, 1u);
  EXPECT_EQ(count(), "4");
  const int closes = log_.Count("DBClose:: Successfully disconnected");
  for (int i = 0; i < 100 && log_.Count("DBClose:: Successfully disconnected") == closes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(log_.Count("DBClose:: Successfully disconnected"), closes);
}

// Integer columns take integers; values that are not plain integers still go as text and the
// engine converts or refuses them as before.
TEST_F(StoreInsertTest, TypedAndTextBindingStoreTheSameValues) {
  const std::vector<Fields> records{
      {{"ControllerID", "3"},
       {"LocalTime", "46000.25"},
       {"SignalType", "-2"},
       {"Table", "IAM"},
       {"CIC", "0"}},
      {{"ControllerID", "3"},
       {"LocalTime", "46000.5"},
       {"SignalType", "007"},
       {"Table", "IAM"},
       {"CIC", "2147483647"}},
      {{"ControllerID", "3"},
       {"LocalTime", "46000.75"},
       {"SignalType", " 5 "},
       {"Table", "IAM"},
       {"CIC", "+12"},
       {"Note", "123"}},
  };
  Rows by_mode[2];
  for (bool typed : {false, true}) {
    Execute(Db(), "DELETE FROM TBMES_IAM");
    store_->SetTypedBinding(typed);
    ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
    for (const Fields& r : records)
      EXPECT_EQ(store_->Store(RecordView(r)), StoreResult::Ok) << typed;
    // Out of range for SMALLINT either way.
    Fields overflow = records[0];
    overflow[2].second = "70000";
    EXPECT_EQ(store_->Store(RecordView(overflow)), StoreResult::Refused) << typed;
    by_mode[typed] =
        QueryRows(Db(),
                  "SELECT CAST(\"LOCALTIME\" AS VARCHAR(24)), SIGNALTYPE, CIC, NOTE FROM "
                  "TBMES_IAM ORDER BY 1");
  }
  EXPECT_EQ(by_mode[0].size(), 3u);
  EXPECT_EQ(by_mode[0], by_mode[1]);
  Fields typed_record = records[1];
  // The plan binds a plain integer for an integer column as an integer only when typed.
  for (bool typed : {false, true}) {
    store_detail::TablePlan table("IAM", store_->State()->columns);
    store_detail::InsertPlan plan;
    store_detail::PlanInsert(RecordView(typed_record), table, plan, typed);
    ASSERT_EQ(plan.values.size(), 4u);
    EXPECT_EQ(plan.values[2].kind,
              typed ? store_detail::InsertValue::Integer : store_detail::InsertValue::Text);
  }
}

// A decoded record's lines find their columns by field id through the table's column plan:
// integers go as integers (into a text column as their decimal text), LocalTime as a timestamp
// from its day number, a field without a column is logged as before, and records whose name
// tables number the same names differently never get each other's columns.
TEST_F(StoreInsertTest, TypedRecordsGoThroughTheColumnPlan) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  TypedRecord first;  // numbers CIC before Note
  first.Int("ControllerID", 3)
      .Time("LocalTime", 46000.25, "46000.25")
      .Int("SignalType", -2)
      .Text("Table", "IAM")
      .Int("CIC", 1)
      .Int("Note", 123)
      .Text("Descr", "x")
      .Text("CallingPartyNumber__Address.Signals", "12345");
  TypedRecord second;  // numbers Note before CIC, no SignalType
  second.Text("Note", "n")
      .Int("CIC", 2)
      .Text("Table", "IAM")
      .Time("LocalTime", 46000.5, "46000.5")
      .Text("CallingPartyNumber__Address.Signals", " ");
  log_.Clear();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(store_->Add(first.View()), StoreResult::Ok);
    EXPECT_EQ(store_->Add(second.View()), StoreResult::Ok);
  }
  EXPECT_EQ(store_->CommitMessages().rows, 4u);
  EXPECT_EQ(IamRows(),
            (Rows{{"3", "2025-12-09 06:00:00.0000", "-2", "1", "123", "12345"},
                  {"3", "2025-12-09 06:00:00.0000", "-2", "1", "123", "12345"},
                  {"<null>", "2025-12-09 12:00:00.0000", "<null>", "2", "n", "<null>"},
                  {"<null>", "2025-12-09 12:00:00.0000", "<null>", "2", "n", "<null>"}}));
  // Twice per row, as for a record of text lines.
  EXPECT_EQ(log_.Count("GetFieldDataType:: IAM:Descr=-1"), 4);
  EXPECT_EQ(log_.Count("GetFieldDataType::"), 4);

  // The timestamp comes from the day number, not from the text shown beside it.
  Execute(Db(), "DELETE FROM TBMES_IAM");
  TypedRecord shown_apart;
  shown_apart.Int("CIC", 5).Text("Table", "IAM").Time("LocalTime", 46000.75, "46000.5");
  EXPECT_EQ(store_->Store(shown_apart.View()), StoreResult::Ok);
  EXPECT_EQ(QueryRows(Db(), "SELECT CAST(\"LOCALTIME\" AS VARCHAR(24)) FROM TBMES_IAM"),
            (Rows{{"2025-12-09 18:00:00.0000"}}));

  // Out of range for SMALLINT: refused by the engine, the connection goes on storing.
  TypedRecord overflow;
  overflow.Int("SignalType", 70000).Text("Table", "IAM").Time("LocalTime", 46000.5, "46000.5");
  EXPECT_EQ(store_->Store(overflow.View()), StoreResult::Refused);
  EXPECT_EQ(store_->Store(first.View()), StoreResult::Ok);
}

// Loading the column types again makes the plans anew: a field that had no column finds the one
// added since.
TEST_F(StoreInsertTest, ColumnPlansFollowTheReloadedColumnTypes) {
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  TypedRecord iam;
  iam.Int("CIC", 9).Text("Table", "IAM").Time("LocalTime", 46000.5, "46000.5").Int("Extra", 77);
  EXPECT_EQ(store_->Store(iam.View()), StoreResult::Ok);
  EXPECT_EQ(log_.Count("GetFieldDataType:: IAM:Extra=-1"), 2);
  store_->Close();
  Execute(Db(), "ALTER TABLE TBMES_IAM ADD EXTRA INTEGER");
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  log_.Clear();
  EXPECT_EQ(store_->Store(iam.View()), StoreResult::Ok);
  EXPECT_EQ(log_.Count("GetFieldDataType::"), 0);
  const Rows rows = QueryRows(Db(), "SELECT CIC, EXTRA FROM TBMES_IAM ORDER BY EXTRA");
  store_->Close();
  Execute(Db(), "ALTER TABLE TBMES_IAM DROP EXTRA");
  EXPECT_EQ(rows, (Rows{{"9", "<null>"}, {"9", "77"}}));
}

}  // namespace
}  // namespace tracer
