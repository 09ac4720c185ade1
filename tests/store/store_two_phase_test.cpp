// A batch stored over two connections to a real embedded database: a side connection notes and
// prepares its part, the first one commits its own with the journal mark. A crash between the
// phases leaves the side's part in limbo; the next start settles it by the mark the database
// holds, found by the note, or by the part's description where no note names it.
#include <gtest/gtest.h>

#include "store/firebird_store.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using testing::LogCapture;
using testing::QueryCommittedRows;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;
using testing::TypedRecord;

constexpr const char* kTablesSql = R"(
CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "CIC" INTEGER);
CREATE TABLE TBMES_ACM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "CIC" INTEGER);
)";

// The CICs of both tables and the journal mark.
constexpr const char* kStoredSql =
    "SELECT (SELECT CAST(LIST(CIC) AS VARCHAR(50)) FROM TBMES_IAM), (SELECT CAST(LIST(CIC) AS "
    "VARCHAR(50)) FROM TBMES_ACM), (SELECT LAST_FRAME FROM TBJOURNALPOS) FROM RDB$DATABASE";

const std::string kIdentity = "host|1|127.0.0.1:4000";

TypedRecord Row(const char* table, int cic) {
  TypedRecord r(table);
  r.Int("ControllerID", 1).Time("LocalTime", 46000.5).Int("CIC", cic);
  return r;
}

class StoreTwoPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateDatabase(db_, {testing::ControllersSql(), testing::JournalSql(), kTablesSql});
    config_ = testing::TestStoreConfig(db_);
    config_.active_messages = "IAM,ACM,";
  }
  std::unique_ptr<FirebirdStore> Open() {
    auto store = std::make_unique<FirebirdStore>(config_);
    store->Init();
    EXPECT_EQ(store->LoadTableFields(), StoreResult::Ok);
    return store;
  }
  // The rows of both tables and the mark, as committed.
  Rows Stored() { return QueryCommittedRows(db_, kStoredSql); }
  // Keeps the parts the lanes note (as the journal folder would).
  NotePreparedPart Noter() {
    return [this](const PreparedPart& part) {
      notes_.push_back(part);
      return true;
    };
  }
  StoreResult Settle(FirebirdStore& store, const std::string& identity = kIdentity) {
    return store.SettleInDoubt(identity, notes_, ended_);
  }

  std::vector<PreparedPart> notes_, ended_;

  TempDir dir_{"two_phase"};
  std::string db_ = dir_.file("messages.fdb");
  StoreConfig config_;
  LogCapture log_;
};

TEST_F(StoreTwoPhaseTest, ABatchOverTwoConnectionsCommitsAsOne) {
  auto first = Open();
  std::unique_ptr<MessageStore> side = first->MakeLane();
  ASSERT_NE(side, nullptr);
  ASSERT_EQ(side->LoadTableFields(), StoreResult::Ok);
  EXPECT_EQ(first->Add(Row("IAM", 1).View()), StoreResult::Ok);
  EXPECT_EQ(side->Add(Row("ACM", 2).View()), StoreResult::Ok);
  const JournalMark batch{kIdentity, "journal", 7};
  ASSERT_EQ(side->PrepareBatch(batch, Noter()), StoreResult::Ok);
  EXPECT_EQ(testing::LimboCount(db_), 1);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].journal_id, "journal");
  EXPECT_EQ(notes_[0].position, 7u);
  EXPECT_GT(notes_[0].transaction, 0);
  // Prepared is not committed: its row is not there yet for a reader past limbo.
  EXPECT_EQ(Stored(), (Rows{{"<null>", "<null>", "<null>"}}));
  ASSERT_EQ(first->Commit(batch), StoreResult::Ok);
  ASSERT_EQ(side->CommitPrepared(), StoreResult::Ok);
  EXPECT_EQ(Stored(), (Rows{{"1", "2", "7"}}));
  EXPECT_EQ(testing::LimboCount(db_), 0);
  // A side with nothing of the batch prepares nothing.
  EXPECT_EQ(side->PrepareBatch({kIdentity, "journal", 8}, Noter()), StoreResult::Ok);
  EXPECT_EQ(testing::LimboCount(db_), 0);
  EXPECT_EQ(notes_.size(), 1u);
  // A part that cannot be noted is not prepared: it is rolled back.
  EXPECT_EQ(side->Add(Row("ACM", 3).View()), StoreResult::Ok);
  EXPECT_EQ(
      side->PrepareBatch({kIdentity, "journal", 9}, [](const PreparedPart&) { return false; }),
      StoreResult::Unavailable);
  EXPECT_EQ(testing::LimboCount(db_), 0);
  EXPECT_EQ(first->Commit({kIdentity, "journal", 9}), StoreResult::Ok);
  EXPECT_EQ(Stored(), (Rows{{"1", "2", "9"}}));
}

// The process ends between the phases (here: both connections let go of their handles, as a
// crash does): whether the batch's mark was committed decides for the part left in limbo. A
// prepared part of another instance, or of another journal, is not this start's to commit.
TEST_F(StoreTwoPhaseTest, APartLeftInLimboIsSettledByTheCommittedMark) {
  const struct {
    const char* name;
    bool mark_committed;
    std::string journal;  // the journal the part's description names
    Rows stored;
    const char* settled;
  } cases[] = {
      {"the mark was committed", true, "journal", {{"1,3", "2", "9"}}, "was committed"},
      {"the crash came before the mark", false, "journal", {{"1", "<null>", "5"}}, "rolled back"},
      {"another journal's part", true, "older", {{"1,3", "<null>", "9"}}, "rolled back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Execute(db_, "DELETE FROM TBMES_IAM");
    testing::Execute(db_, "DELETE FROM TBMES_ACM");
    testing::Execute(db_, "DELETE FROM TBJOURNALPOS");
    log_.Clear();
    notes_.clear();
    {
      auto first = Open();
      ASSERT_EQ(first->Add(Row("IAM", 1).View()), StoreResult::Ok);
      ASSERT_EQ(first->Commit({kIdentity, "journal", 5}), StoreResult::Ok);

      std::unique_ptr<MessageStore> side = first->MakeLane();
      ASSERT_EQ(side->LoadTableFields(), StoreResult::Ok);
      ASSERT_EQ(first->Add(Row("IAM", 3).View()), StoreResult::Ok);
      ASSERT_EQ(side->Add(Row("ACM", 2).View()), StoreResult::Ok);
      ASSERT_EQ(side->PrepareBatch({kIdentity, c.journal, 9}, Noter()), StoreResult::Ok);
      if (c.mark_committed) {
        ASSERT_EQ(first->Commit({kIdentity, "journal", 9}), StoreResult::Ok);
      } else {
        first->RollbackBatch();
      }
      side->LeavePrepared();
    }
    // Another instance's prepared part waits for that instance.
    auto other = Open();
    std::unique_ptr<MessageStore> other_side = other->MakeLane();
    ASSERT_EQ(other_side->LoadTableFields(), StoreResult::Ok);
    ASSERT_EQ(other_side->Add(Row("ACM", 99).View()), StoreResult::Ok);
    std::vector<PreparedPart> other_notes;
    ASSERT_EQ(other_side->PrepareBatch({"other|2|x:1", "journal", 1},
                                       [&](const PreparedPart& part) {
                                         other_notes.push_back(part);
                                         return true;
                                       }),
              StoreResult::Ok);
    other_side->LeavePrepared();
    EXPECT_EQ(testing::LimboCount(db_), 2);

    auto next = Open();
    ASSERT_EQ(Settle(*next), StoreResult::Ok);
    EXPECT_EQ(testing::LimboCount(db_), 1) << "the other instance's part is left alone";
    EXPECT_EQ(log_.Count("DBSettle:: "), 1);
    EXPECT_EQ(log_.Count(c.settled), 1);
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_EQ(ended_[0].transaction, notes_.at(0).transaction);
    // Settled once: a second settlement finds it ended, and says nothing.
    ASSERT_EQ(Settle(*next), StoreResult::Ok);
    EXPECT_EQ(ended_.size(), 1u);
    EXPECT_EQ(log_.Count("DBSettle:: "), 1);
    std::vector<PreparedPart> none;
    ASSERT_EQ(next->SettleInDoubt("other|2|x:1", other_notes, none), StoreResult::Ok);  // no mark
    EXPECT_EQ(testing::LimboCount(db_), 0);
    // Every reader sees the settled rows now, without reading past anything.
    EXPECT_EQ(QueryRows(db_, kStoredSql), c.stored);
  }
}

// The engine keeps a prepared part's description in a page that a crash can lose (here: a part
// prepared without one). The lane's note still names the part and its batch, and the mark decides.
TEST_F(StoreTwoPhaseTest, APartWhoseDescriptionIsLostIsSettledByItsNote) {
  for (const bool mark_committed : {true, false}) {
    SCOPED_TRACE(mark_committed ? "the mark was committed" : "the crash came before the mark");
    testing::Execute(db_, "DELETE FROM TBMES_ACM");
    testing::Execute(db_, "DELETE FROM TBJOURNALPOS");
    auto first = Open();
    ASSERT_EQ(first->Add(Row("IAM", 1).View()), StoreResult::Ok);
    ASSERT_EQ(first->Commit({kIdentity, "journal", mark_committed ? 9u : 5u}), StoreResult::Ok);
    {
      fb::Attachment side = fb::Attachment::Open(db_, testing::TestConnectParams());
      fb::Transaction part;
      part.Start(side, fb::ReadCommittedNoWaitTpb());
      fb::Statement insert;
      insert.Prepare(side, part, "INSERT INTO TBMES_ACM (CIC) VALUES (2)");
      insert.Execute(part, nullptr);
      notes_ = {PreparedPart{part.Number(), side.CreationStamp(), "journal", 9}};
      part.Prepare("");
      part.Forget();
      side.Drop();
    }
    EXPECT_EQ(testing::LimboCount(db_), 0) << "the part has no description";
    // A note of another database names a transaction that means nothing here.
    notes_.push_back(PreparedPart{notes_[0].transaction + 1, "0011", "journal", 9});

    auto next = Open();
    ASSERT_EQ(Settle(*next), StoreResult::Ok);
    EXPECT_EQ(ended_.size(), 2u);
    EXPECT_EQ(QueryRows(db_, "SELECT COUNT(*) FROM TBMES_ACM"),
              (Rows{{mark_committed ? "1" : "0"}}));
    first.reset();
  }
}

}  // namespace
}  // namespace tracer
