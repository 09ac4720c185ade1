// The correlator's memory bound: at most MaxOpenCalls calls, the least recently active leaving
// first; a call idle for CallIdleHours leaves memory. A call that left keeps its row as it was
// (OUTCOME OPEN): a later message of it starts a row of its own, as a message without a call.
#include <gtest/gtest.h>

#include "call_test_support.h"
#include "calls/call_correlator.h"

namespace tracer::calls::test {
namespace {

using enum CallMessage;

TEST(CallMemory, AtMostMaxOpenCallsTheLeastRecentlyActiveLeaveFirst) {
  CallCorrelator correlator({.maxOpenCalls = 3, .callIdleHours = 24}, 41);
  std::vector<int64_t> ids;
  for (int cic = 1; cic <= 3; ++cic)
    ids.push_back(*correlator.Feed(Isup(Iam, kA, kB, cic, cic)).callId);
  EXPECT_EQ(ids, (std::vector<int64_t>{42, 43, 44}));              // counted on from the seed
  EXPECT_EQ(correlator.Feed(Isup(Acm, kB, kA, 1, 4)).callId, 42);  // cic 1 active again

  correlator.Feed(Isup(Iam, kA, kB, 4, 5));  // cic 2 leaves
  correlator.Feed(Isup(Iam, kA, kB, 5, 6));  // cic 3 leaves
  EXPECT_EQ(correlator.OpenCalls(), 3u);
  EXPECT_EQ(correlator.OpenCalls(Protocol::Isup), 3u);
  EXPECT_EQ(correlator.Counters().evictedByLimit, 2u);

  // Still in memory: the answer joins call 42.
  const CorrelationResult& answered = correlator.Feed(Isup(Anm, kB, kA, 1, 7));
  EXPECT_EQ(answered.callId, 42);
  ASSERT_EQ(answered.changes.size(), 1u);
  EXPECT_EQ(answered.changes[0].row.messages, 3);

  // Gone: the release of cic 2 makes a row without SEIZED; call 43 is not touched.
  const CorrelationResult& released = correlator.Feed(Isup(Rel, kB, kA, 2, 8).Cause(16, 1));
  EXPECT_EQ(released.callId, 47);
  ASSERT_EQ(released.changes.size(), 1u);
  EXPECT_TRUE(released.changes[0].created);
  EXPECT_FALSE(released.changes[0].row.seized);
  EXPECT_EQ(correlator.OpenCalls(), 3u);
  EXPECT_EQ(correlator.Counters().evictedByLimit, 3u);
}

TEST(CallMemory, CallsIdleForCallIdleHoursLeaveMemoryWithoutAChange) {
  CallCorrelator correlator({.maxOpenCalls = 100, .callIdleHours = 1});
  correlator.Feed(Q931(CallMessage::Setup, 5, 0, 0, 0));  // call 1
  correlator.Feed(Isup(Iam, kA, kB, 1, 1800));            // call 2, half an hour later
  correlator.Feed(Q931(Alerting, 5, 1, 1, 3000));         // call 1 active again
  EXPECT_EQ(correlator.OpenCalls(), 2u);

  // An hour after call 2's last message: call 2 leaves, call 1 stays.
  const CorrelationResult& later = correlator.Feed(Isup(Iam, kA, kB, 9, 1800 + 3601));
  EXPECT_EQ(later.callId, 3);
  ASSERT_EQ(later.changes.size(), 1u);  // only the new call: the idle one keeps its row
  EXPECT_EQ(later.changes[0].row.callId, 3);
  EXPECT_EQ(correlator.Counters().expiredIdle, 1u);
  EXPECT_EQ(correlator.OpenCalls(Protocol::Isup), 1u);
  EXPECT_EQ(correlator.OpenCalls(Protocol::Q931), 1u);

  EXPECT_EQ(correlator.Feed(Q931(Connect, 5, 1, 1, 5500)).callId, 1);
  EXPECT_EQ(correlator.Feed(Isup(Anm, kB, kA, 1, 5600)).callId, 4);  // call 2 is gone
}

TEST(CallMemory, ReadingBackKeepsTheMostRecentCallsWithinTheLimit) {
  std::vector<CallRow> rows(4);
  for (int i = 0; i < 4; ++i) {
    rows[i].callId = 10 + i;
    rows[i].controllerId = kController;
    rows[i].networkIndicator = 2;
    rows[i].opc = kA;
    rows[i].dpc = kB;
    rows[i].cic = i;
    rows[i].channel = 4;
    rows[i].seized = T(i);
  }
  rows[0].alerted = T(10);  // call 10 was active last
  rows[2].ended = T(3);     // an ended call is not read back

  CallCorrelator correlator({.maxOpenCalls = 2, .callIdleHours = 24});
  correlator.LoadOpenCalls(rows);
  EXPECT_EQ(correlator.OpenCalls(), 2u);
  EXPECT_EQ(correlator.LastCallId(), 13);
  EXPECT_EQ(correlator.Feed(Isup(Anm, kB, kA, 0, 20)).callId, 10);
  EXPECT_EQ(correlator.Feed(Isup(Anm, kB, kA, 3, 21)).callId, 13);
  EXPECT_EQ(correlator.Feed(Isup(Anm, kB, kA, 1, 22)).callId, 14);  // left out: a new row
}

// MESSAGES counts the stored messages; one whose table is not stored still moves the call.
TEST(CallMessages, OnlyStoredMessagesCount) {
  CallCorrelator correlator;
  correlator.Feed(Isup(Iam, kA, kB, 1, 0));
  EXPECT_EQ(correlator.Feed(Isup(Acm, kB, kA, 1, 1), false).callId, 1);
  const CorrelationResult& released = correlator.Feed(Isup(Rel, kB, kA, 1, 2).Cause(17, 1));
  ASSERT_EQ(released.changes.size(), 1u);
  EXPECT_EQ(released.changes[0].row.alerted, T(1));
  EXPECT_EQ(released.changes[0].row.outcome, Outcome::Busy);
  EXPECT_EQ(released.changes[0].row.messages, 2);

  const CorrelationResult& orphan = correlator.Feed(Isup(Anm, kB, kA, 2, 3), false);
  ASSERT_EQ(orphan.changes.size(), 1u);
  EXPECT_EQ(orphan.changes[0].row.messages, 0);
  EXPECT_EQ(orphan.changes[0].row.answered, T(3));
}

}  // namespace
}  // namespace tracer::calls::test
