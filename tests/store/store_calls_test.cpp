// The call table through the store, in a real embedded database: call rows written in the
// batch of the message rows (committed or lost with them), read back as open calls with every
// fact the correlator needs, and a database without the call table keeping messages as before.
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

// 2025-12-09 12:00:00.000 as a day number, and one millisecond.
constexpr double kNoon = 46000.5;
constexpr double kMs = 1.0 / 86'400'000;

CallRow IsupCall(int64_t id) {
  CallRow r;
  r.callId = id;
  r.controllerId = 3;
  r.protocol = calls::Protocol::Isup;
  r.networkIndicator = 2;
  r.opc = 1001;
  r.dpc = 2002;
  r.cic = 17;
  r.channel = 1;
  r.callingNumber = "4930123";
  r.calledNumber = "4940987";
  r.seized = kNoon;
  r.messages = 1;
  r.callingDirection = 0;
  return r;
}

CallRow Q931Call(int64_t id) {
  CallRow r;
  r.callId = id;
  r.controllerId = 3;
  r.protocol = calls::Protocol::Q931;
  r.channel = 16;
  r.callReference = 5;
  r.calledNumber = std::string(40, '9');
  r.seized = kNoon + 5 * kMs;
  r.alerted = kNoon + 1234 * kMs;
  r.answered = kNoon + 2000 * kMs;
  r.released = kNoon + 90'001 * kMs;
  r.releaseCause = 16;
  r.releaseLocation = 1;
  r.releasedBy = calls::ReleasedBy::Called;
  r.outcome = calls::Outcome::Answered;
  r.messages = 6;
  r.callingDirection = 1;
  r.bChannel = 7;
  return r;
}

class StoreCallsTest : public ::testing::Test {
 protected:
  void Make(bool with_calls) {
    db_ = dir_.file(with_calls ? "calls.fdb" : "plain.fdb");
    std::vector<std::string> scripts{testing::ControllersSql(), kTablesSql};
    if (with_calls) scripts.push_back(testing::CallsSql());
    CreateDatabase(db_, scripts);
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

TEST_F(StoreCallsTest, CallRowsGoInTheMessagesBatchAndComeBackWithEveryFact) {
  Make(true);
  EXPECT_TRUE(store_->KeepsCalls());
  ASSERT_EQ(AddIam(17, 1), StoreResult::Ok);
  ASSERT_EQ(AddIam(18, std::nullopt), StoreResult::Ok);
  CallRow isup = IsupCall(1);
  ASSERT_EQ(store_->AddCall(isup, true), StoreResult::Ok);
  // A later change of a call that has its row updates the row.
  isup.alerted = kNoon + 700 * kMs;
  isup.messages = 2;
  ASSERT_EQ(store_->AddCall(isup, false), StoreResult::Ok);
  ASSERT_EQ(store_->AddCall(Q931Call(2), true), StoreResult::Ok);
  CallRow ended = IsupCall(9);
  ended.cic = 20;
  ended.ended = kNoon + 10 * kMs;
  ended.outcome = calls::Outcome::Reset;
  ASSERT_EQ(store_->AddCall(ended, false), StoreResult::Ok) << "a row updated or inserted";
  EXPECT_EQ(QueryRows(db_, "SELECT COUNT(*) FROM TBCALLS"), (Rows{{"0"}}))
      << "nothing is seen before the commit";
  const JournalMark mark{"host|1|x", "journal", 4};
  ASSERT_EQ(store_->CommitMessages(&mark).status, StoreResult::Ok);

  EXPECT_EQ(QueryRows(db_, "SELECT CIC, CALL_ID FROM TBMES_IAM ORDER BY CIC"),
            (Rows{{"17", "1"}, {"18", "<null>"}}));
  EXPECT_EQ(QueryRows(db_,
                      "SELECT CALL_ID, CONTROLLER_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, "
                      "CHANNEL, CALLREFERENCE, CALLINGNUMBER, CHAR_LENGTH(CALLEDNUMBER), "
                      "CAST(SEIZED AS VARCHAR(24)), CAST(ALERTED AS VARCHAR(24)), "
                      "CAST(ANSWERED AS VARCHAR(24)), CAST(RELEASED AS VARCHAR(24)), "
                      "CAST(ENDED AS VARCHAR(24)), RELEASECAUSE, RELEASELOCATION, "
                      "RELEASEDBY, OUTCOME, MESSAGES, CALLINGDIRECTION, BCHANNEL FROM TBCALLS "
                      "ORDER BY CALL_ID"),
            (Rows{{"1",
                   "3",
                   "ISUP",
                   "2",
                   "1001",
                   "2002",
                   "17",
                   "1",
                   "<null>",
                   "4930123",
                   "7",
                   "2025-12-09 12:00:00.0000",
                   "2025-12-09 12:00:00.7000",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "OPEN",
                   "2",
                   "0",
                   "<null>"},
                  {"2",
                   "3",
                   "Q931",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "16",
                   "5",
                   "<null>",
                   "40",
                   "2025-12-09 12:00:00.0050",
                   "2025-12-09 12:00:01.2340",
                   "2025-12-09 12:00:02.0000",
                   "2025-12-09 12:01:30.0010",
                   "<null>",
                   "16",
                   "1",
                   "CALLED",
                   "ANSWERED",
                   "6",
                   "1",
                   "7"},
                  {"9",      "3",       "ISUP",   "2",
                   "1001",   "2002",    "20",     "1",
                   "<null>", "4930123", "7",      "2025-12-09 12:00:00.0000",
                   "<null>", "<null>",  "<null>", "2025-12-09 12:00:00.0100",
                   "<null>", "<null>",  "<null>", "RESET",
                   "1",      "0",       "<null>"}}));

  // Read back: the calls not ended (released but not ended is still open), equal to what was
  // written; the ended one stays out, and the counter goes on from the largest CALL_ID.
  std::vector<CallRow> open;
  int64_t last = 0;
  ASSERT_EQ(store_->ReadOpenCalls(kNoon - 1, open, last), StoreResult::Ok);
  EXPECT_EQ(last, 9);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0], isup);
  EXPECT_EQ(open[1], Q931Call(2));
  // Only calls active at or after `since` come back: the ISUP call's last time is 12:00:00.700.
  ASSERT_EQ(store_->ReadOpenCalls(kNoon + 701 * kMs, open, last), StoreResult::Ok);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].callId, 2);
}

TEST_F(StoreCallsTest, LostBatchTakesItsCallRowsWithIt) {
  Make(true);
  ASSERT_EQ(AddIam(17, 1), StoreResult::Ok);
  ASSERT_EQ(store_->AddCall(IsupCall(1), true), StoreResult::Ok);
  // The connection goes away under the open batch: the rows and the call row are lost together.
  {
    store_detail::OperationLock hold(*store_->State());
    store_detail::DropConnection(*store_->State());
  }
  const JournalMark mark{"host|1|x", "journal", 1};
  EXPECT_EQ(store_->CommitMessages(&mark).status, StoreResult::Unavailable);
  EXPECT_EQ(QueryRows(db_, "SELECT (SELECT COUNT(*) FROM TBCALLS), COUNT(*) FROM TBMES_IAM"),
            (Rows{{"0", "0"}}));
  std::vector<CallRow> open;
  int64_t last = -1;
  EXPECT_EQ(store_->ReadOpenCalls(0, open, last), StoreResult::Ok);
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(last, 0);
}

TEST_F(StoreCallsTest, DatabaseWithoutTheCallTableStoresMessagesAndSaysCallsAreOffOnce) {
  Make(false);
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
