// What the store tells the metrics: a row of a batch counts as stored when its batch commits, a
// refused row as rejected at once, and every commit gives its latency and its rows.
#include <gtest/gtest.h>

#include "metrics/metrics.h"
#include "platform/settings.h"
#include "store/store.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using testing::ControllersSql;
using testing::CreateDatabase;
using testing::TempDir;
using Fields = std::vector<std::pair<std::string, std::string>>;

metrics::TableSnapshot Table(const std::string& name) {
  for (const metrics::TableSnapshot& t : metrics::Read().tables)
    if (t.table == name) return t;
  return {name, 0, 0, 0};
}

TEST(StoreMetrics, BatchRowsCountWhenTheirBatchCommits) {
  TempDir dir("store_metrics");
  const std::string db = dir.file("metrics.fdb");
  CreateDatabase(db, {ControllersSql(),
                      R"(CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP,
                                           "CIC" INTEGER, "NOTE" VARCHAR(10));)"});
  ResetSettingsToDefaults();
  DBFile = db;
  Protocol = 0;
  ActiveMessages = "IAM,";
  DBInit();
  metrics::Reset();
  ASSERT_EQ(DBGetTableFieldsData(), StoreResult::Ok);
  auto row = [](const std::string& note) {
    return Fields{{"ControllerID", "3"},
                  {"LocalTime", "46000.5"},
                  {"Table", "IAM"},
                  {"CIC", "1"},
                  {"Note", note}};
  };

  EXPECT_EQ(DBAddMessage(RecordView(row("a"))), StoreResult::Ok);
  EXPECT_EQ(DBAddMessage(RecordView(row("b"))), StoreResult::Ok);
  EXPECT_EQ(DBAddMessage(RecordView(row("far too long for ten"))), StoreResult::Refused);
  EXPECT_EQ(Table("IAM").stored, 0u) << "not stored before the commit";
  EXPECT_EQ(Table("IAM").rejected, 1u);
  EXPECT_EQ(DBCommitMessages().rows, 2u);
  EXPECT_EQ(Table("IAM").stored, 2u);
  EXPECT_EQ(DBStoreMessage(RecordView(row("c"))), StoreResult::Ok);
  EXPECT_EQ(Table("IAM").stored, 3u);

  const metrics::Snapshot s = metrics::Read();
  EXPECT_EQ(s.commit_rows.count, 2u);
  EXPECT_EQ(s.commit_rows.sum, 3);
  EXPECT_EQ(s.commit_latency.count, 2u);
  EXPECT_TRUE(s.database_connected);
  DBDone();
  ResetSettingsToDefaults();
  metrics::Reset();
}

}  // namespace
}  // namespace tracer
