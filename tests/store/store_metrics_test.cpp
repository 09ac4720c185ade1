// What the store tells the metrics: a row of a batch counts as stored when its batch commits, a
// refused row as rejected at once, and every commit gives its latency and its rows.
#include <gtest/gtest.h>

#include "metrics/metrics.h"
#include "store/firebird_store.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using testing::ControllersSql;
using testing::CreateDatabase;
using testing::TempDir;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds a one-table Firebird database, points a store at a local registry and reads the counters
// back after each step. Rows go in through Add and count once CommitMessages runs; one more goes
// through Store, which needs no separate commit call. Table takes a fresh Read on each call, so
// every expectation sees the counts of that moment.
metrics::TableSnapshot Table(const metrics::Registry& metrics, const std::string& name) {
  for (const metrics::TableSnapshot& t : metrics.Read().tables)
    if (t.table == name) return t;
  // A table with no entry yet reads as zeros, so it can be checked before its first count.
  return {name, 0, 0, 0};
}

TEST(StoreMetrics, BatchRowsCountWhenTheirBatchCommits) {
  TempDir dir("store_metrics");
  const std::string db = dir.file("metrics.fdb");
  CreateDatabase(db, {ControllersSql(),
                      R"(CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP,
                                           "CIC" INTEGER, "NOTE" VARCHAR(10));)"});
  StoreConfig config = testing::TestStoreConfig(db);
  config.protocol = 0;
  config.active_messages = "IAM,";
  metrics::Registry metrics;
  // The store reports through this pointer, so the registry is declared before it and outlives it.
  config.metrics = &metrics;
  FirebirdStore store(config);
  FirebirdStore* store_ = &store;
  store.Init();
  ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  auto row = [](const std::string& note) {
    return Fields{{"ControllerID", "3"},
                  {"LocalTime", "46000.5"},
                  {"Table", "IAM"},
                  {"CIC", "1"},
                  {"Note", note}};
  };

  EXPECT_EQ(store_->Add(RecordView(row("a"))), StoreResult::Ok);
  EXPECT_EQ(store_->Add(RecordView(row("b"))), StoreResult::Ok);
  // Twenty characters against VARCHAR(10): the row stays out of the batch, so the commit below
  // gives 2 rows, not 3.
  EXPECT_EQ(store_->Add(RecordView(row("far too long for ten"))), StoreResult::Refused);
  EXPECT_EQ(Table(metrics, "IAM").stored, 0u) << "not stored before the commit";
  EXPECT_EQ(Table(metrics, "IAM").rejected, 1u);
  EXPECT_EQ(store_->CommitMessages().rows, 2u);
  EXPECT_EQ(Table(metrics, "IAM").stored, 2u);
  EXPECT_EQ(store_->Store(RecordView(row("c"))), StoreResult::Ok);
  EXPECT_EQ(Table(metrics, "IAM").stored, 3u);

  const metrics::Snapshot s = metrics.Read();
  // The batch of 2 and the single row from Store make two commits, with 2 + 1 = 3 rows.
  EXPECT_EQ(s.commit_rows.count, 2u);
  EXPECT_EQ(s.commit_rows.sum, 3);
  EXPECT_EQ(s.commit_latency.count, 2u);
  EXPECT_TRUE(s.database_connected);
  store.Done();
}

}  // namespace
}  // namespace tracer
