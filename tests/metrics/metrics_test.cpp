// The metrics registry: per-table counters claimed by several threads at once add up exactly,
// histogram buckets take their upper bound, the backlog age and the list of recent records.
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace tracer::metrics {
namespace {

// Feeds a metrics registry through its event methods and checks the snapshot that Read returns.
// Each fixture test has a registry of its own, so its counts start at zero, and the last test puts
// two registries side by side. The table counters are fed from several threads, which are joined
// before Read so that exact totals can be expected. The other tests run on one thread and cover
// histograms, link and backlog state, recent records and calls.
class MetricsTest : public ::testing::Test {
 protected:
  Registry registry_;
};

TEST_F(MetricsTest, PerTableCountersFromManyThreadsAddUp) {
  constexpr int kThreads = 4;
  constexpr int kTables = 120;  // collisions in the open-addressed table are certain
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All threads walk the same names in the same order, so they compete to claim a slot for each
    // new name.
    threads.emplace_back([this] {
      for (int round = 0; round < kRounds; ++round)
        for (int table = 0; table < kTables; ++table) {
          registry_.RowStored("T" + std::to_string(table));
          if (table % 3 == 0) registry_.RowRejected("T" + std::to_string(table));
        }
    });
  }
  for (std::thread& t : threads) t.join();
  registry_.RowsDeleted("T7", 5);

  const Snapshot s = registry_.Read();
  // This has to be checked on the list itself: a name that got two slots would appear twice here,
  // while the map below would keep only its last entry.
  ASSERT_EQ(s.tables.size(), size_t{kTables}) << "one slot per name, never two";
  std::map<std::string, TableSnapshot> by_name;
  for (const TableSnapshot& t : s.tables) by_name[t.table] = t;
  for (int table = 0; table < kTables; ++table) {
    const TableSnapshot& t = by_name.at("T" + std::to_string(table));
    // 4 threads times 200 rounds give 800 rows per table, and 96000 over the 120 tables.
    EXPECT_EQ(t.stored, uint64_t{kThreads * kRounds}) << t.table;
    EXPECT_EQ(t.rejected, table % 3 == 0 ? uint64_t{kThreads * kRounds} : 0u) << t.table;
  }
  EXPECT_EQ(by_name.at("T7").deleted, 5u);
  EXPECT_EQ(s.rows_stored, uint64_t{kThreads * kRounds * kTables});
  // The order is that of strings, not of numbers: "T10" comes before "T2".
  EXPECT_TRUE(std::is_sorted(s.tables.begin(), s.tables.end(),
                             [](const auto& a, const auto& b) { return a.table < b.table; }));
}

TEST_F(MetricsTest, CommitHistogramsPutABoundIntoItsOwnBucket) {
  using std::chrono::microseconds;
  registry_.ObserveCommit(microseconds(500), 1);           // exactly the first latency bound, 1 row
  registry_.ObserveCommit(microseconds(501), 2);           // just above: second bucket
  registry_.ObserveCommit(std::chrono::seconds(9), 6000);  // above every bound: +Inf
  const Snapshot s = registry_.Read();
  EXPECT_EQ(s.commit_latency.buckets[0], 1u);
  EXPECT_EQ(s.commit_latency.buckets[1], 1u);
  // The slot behind the kBuckets bounded ones takes values above every bound. Buckets are not
  // cumulative: each holds 1 here, where running totals would be 1, 2 and 3.
  EXPECT_EQ(s.commit_latency.buckets[kBuckets], 1u);
  EXPECT_EQ(s.commit_latency.count, 3u);
  // The sum is in seconds: 0.0005 + 0.000501 + 9.
  EXPECT_NEAR(s.commit_latency.sum, 9.001001, 1e-9);
  EXPECT_EQ(s.commit_rows.buckets[0], 1u);
  EXPECT_EQ(s.commit_rows.buckets[1], 1u);
  EXPECT_EQ(s.commit_rows.buckets[kBuckets], 1u);
  EXPECT_EQ(s.commit_rows.sum, 6003);
}

TEST_F(MetricsTest, StateCountersAndTexts) {
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // The oldest frame is given as a time in milliseconds, while the snapshot reports its age in
  // seconds. Time passes until Read, so the age is checked as a range starting at 2.0.
  registry_.SetBacklog(3, 300, now_ms - 2000);
  registry_.FrameReceived(System::ISDN);
  registry_.FrameDropped(DropReason::Paused);
  registry_.LinkConnected();
  registry_.LinkDisconnected("111: Connection refused");
  registry_.LinkConnected();
  registry_.DatabaseConnected();
  registry_.SetController(7, "capture-sim 1.0");
  Snapshot s = registry_.Read();
  EXPECT_EQ(s.backlog_frames, 3u);
  EXPECT_EQ(s.backlog_bytes, 300u);
  EXPECT_GE(s.backlog_oldest_age, 2.0);
  EXPECT_LT(s.backlog_oldest_age, 60.0);
  EXPECT_EQ(s.frames_received[static_cast<size_t>(System::ISDN)], 1u);
  EXPECT_EQ(s.frames_dropped[static_cast<size_t>(DropReason::Paused)], 1u);
  EXPECT_TRUE(s.link_connected);
  // Two connects make one reconnect, because the first one does not count. The reason of the last
  // disconnect stays readable after the link is back.
  EXPECT_EQ(s.link_reconnects, 1u);
  EXPECT_EQ(s.link_last_reason, "111: Connection refused");
  EXPECT_TRUE(s.database_connected);
  EXPECT_EQ(s.database_reconnects, 0u);
  EXPECT_EQ(s.controller_id, 7);
  EXPECT_EQ(s.controller, "capture-sim 1.0");

  registry_.SetBacklog(0, 0, now_ms);
  EXPECT_EQ(registry_.Read().backlog_oldest_age, 0.0) << "an empty backlog has no age";
}

TEST_F(MetricsTest, RecentRecordsKeepTheLastTwenty) {
  for (int i = 0; i < 25; ++i)
    registry_.RecordStored({"IAM", "t" + std::to_string(i), "CIC " + std::to_string(i), "123"});
  const Snapshot s = registry_.Read();
  ASSERT_EQ(s.recent.size(), kRecentRecords);
  // Of the records 0 to 24 the first five are pushed out, and the list runs from oldest to newest.
  EXPECT_EQ(s.recent.front().key, "CIC 5");
  EXPECT_EQ(s.recent.back().key, "CIC 24");
}

// Each registry keeps its own figures: two of them in one process never see each other's.
TEST_F(MetricsTest, CallsByProtocolAndOutcome) {
  registry_.CallEnded("ISUP", "ANSWERED");
  registry_.CallEnded("ISUP", "ANSWERED");
  registry_.CallEnded("Q931", "RESET");
  registry_.CallEnded("Q931", "OPEN");  // not an end: not counted
  registry_.CallEnded("SIP", "BUSY");   // no such protocol
  registry_.SetOpenCalls("Q931", 5);
  // The number of open calls is replaced, not added to: 3 is expected, not 8.
  registry_.SetOpenCalls("Q931", 3);
  const Snapshot s = registry_.Read();
  // Summing every cell shows that the OPEN and SIP calls were not counted under some other
  // protocol or outcome either.
  uint64_t total = 0;
  for (const auto& by_outcome : s.calls_ended)
    for (uint64_t n : by_outcome) total += n;
  EXPECT_EQ(total, 3u);
  // The first index is the protocol, the second the outcome.
  EXPECT_EQ(s.calls_ended[0][0], 2u);  // ISUP ANSWERED
  EXPECT_EQ(s.calls_ended[1][6], 1u);  // Q931 RESET
  EXPECT_EQ(s.calls_open[1], 3u);
  EXPECT_EQ(s.calls_open[0], 0u);
}

TEST(MetricsRegistry, RegistriesShareNothing) {
  Registry a;
  Registry b;
  a.RowStored("IAM");
  a.FrameReceived(System::SS7);
  a.SetStatus("running");
  b.RowStored("ACM");
  const Snapshot sa = a.Read();
  const Snapshot sb = b.Read();
  ASSERT_EQ(sa.tables.size(), 1u);
  EXPECT_EQ(sa.tables[0].table, "IAM");
  ASSERT_EQ(sb.tables.size(), 1u);
  EXPECT_EQ(sb.tables[0].table, "ACM");
  EXPECT_EQ(sb.frames_received[static_cast<size_t>(System::SS7)], 0u);
  EXPECT_EQ(sb.status, "");
}

}  // namespace
}  // namespace tracer::metrics
