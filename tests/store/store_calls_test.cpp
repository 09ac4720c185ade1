// A Firebird database without the call table keeps storing messages as before, and says once
// that calls are off. (Call rows committed or lost with their batch and read back as open calls
// run over both store backends: store_backends_test.cpp.)
#include <gtest/gtest.h>

#include <deque>

#include "store/firebird_store.h"
#include "store/store_state.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using calls::CallRow;
using testing::CreateDatabase;
using testing::LogCapture;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;

constexpr const char* kTablesSql = R"(
CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "CIC" INTEGER);
)";

// 2025-12-09 12:00:00.000 as a day number.
constexpr double kNoon = 46000.5;

class StoreCallsTest : public ::testing::Test {
 protected:
  void Make() {
    db_ = dir_.file("plain.fdb");
    CreateDatabase(db_, {testing::ControllersSql(), kTablesSql});
    StoreConfig config = testing::TestStoreConfig(db_);
    config.active_messages = "IAM,";
    config.calls = true;
    store_ = std::make_unique<FirebirdStore>(config);
    store_->Init();
    ASSERT_TRUE(store_->Available());
    ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  }
  // One IAM row with its CALL_ID as the worker adds it: a typed line with an id.
  StoreResult AddIam(int cic, std::optional<int64_t> call_id) {
    names_ = FieldNameTable();
    values_.clear();
    std::vector<RecordLine> lines;
    auto add = [&](std::string_view name, std::string value, FieldKind kind, int64_t n,
                   double days) {
      const FieldId id = names_.Intern(name);
      const std::string& kept = values_.emplace_back(std::move(value));
      lines.push_back(RecordLine{names_.Name(id), kept, kind, n, days, id});
    };
    add("Table", "IAM", FieldKind::Text, 0, 0);
    add("ControllerID", "3", FieldKind::Integer, 3, 0);
    add("LocalTime", "46000.5", FieldKind::Time, 0, kNoon);
    add("CIC", std::to_string(cic), FieldKind::Integer, cic, 0);
    if (call_id) add("CALL_ID", std::to_string(*call_id), FieldKind::Integer, *call_id, 0);
    return store_->Add(RecordView(lines, &names_));
  }

  TempDir dir_{"calls"};
  LogCapture log_;
  std::string db_;
  std::unique_ptr<FirebirdStore> store_;
  FieldNameTable names_;
  std::deque<std::string> values_;
};

TEST_F(StoreCallsTest, DatabaseWithoutTheCallTableStoresMessagesAndSaysCallsAreOffOnce) {
  Make();
  EXPECT_FALSE(store_->KeepsCalls());
  ASSERT_EQ(AddIam(17, std::nullopt), StoreResult::Ok);
  ASSERT_EQ(store_->CommitMessages().status, StoreResult::Ok);
  EXPECT_EQ(QueryRows(db_, "SELECT CIC FROM TBMES_IAM"), (Rows{{"17"}}));
  std::vector<CallRow> open;
  int64_t last = 0;
  EXPECT_EQ(store_->ReadOpenCalls(0, open, last), StoreResult::Refused);
  store_->Close();
  ASSERT_TRUE(store_->Available());  // attached again: told once only
  EXPECT_EQ(log_.Count("DBOpen:: calls are off: " + db_ +
                       " lacks the call table TBCALLS and the CALL_ID column in 1 message "
                       "table(s), e.g. TBMES_IAM; messages are stored as before. To keep calls, "
                       "run db/calls.sql on the database (or create it with tracer-schema "
                       "create) and start the service again"),
            1);
}

}  // namespace
}  // namespace tracer
