// The store's thread as the worker sees it: rows run in the order handed over, from copies of
// their lines (the worker reuses its record at once), tasks run after the rows before them, a
// failure drops everything handed over after it until Reset, and a ring far smaller than the rows
// handed over only makes the worker wait.
#include "capture/store_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/batch_vote.h"

namespace tracer {
namespace {

struct Seen {
  std::vector<std::string> rows;  // "seq:Name=Value" of every row run
  int fail_at_seq = -1;           // the row handler refuses this row
};

StorePipeline::RowHandler Recorder(Seen& seen) {
  return [&seen](const RecordView& record, const PipelineRow& row) {
    std::string text = std::to_string(row.seq) + ":";
    for (const RecordLine& line : record.Lines())
      text += std::string(line.Name) + "=" + std::string(line.Value) + ";";
    seen.rows.push_back(text);
    return static_cast<int>(row.seq) != seen.fail_at_seq;
  };
}

// Hands over a row whose lines live in a buffer that is overwritten right after.
void AddRow(StorePipeline& pipeline, uint64_t seq) {
  std::string buffer = "CIC" + std::to_string(seq);
  std::vector<RecordLine> lines{
      {.Name = std::string_view(buffer).substr(0, 3), .Value = std::string_view(buffer).substr(3)}};
  pipeline.AddRow(lines, nullptr, {.seq = seq});
  buffer.assign(buffer.size(), '#');  // the worker's next record
}

TEST(StorePipeline, RowsAndTasksRunInOrderFromCopiesThroughASmallRing) {
  Seen seen;
  std::vector<std::string> order;
  {
    StorePipeline pipeline(2, Recorder(seen));
    for (uint64_t seq = 1; seq <= 200; ++seq) {
      AddRow(pipeline, seq);
      if (seq % 50 == 0)
        pipeline.AddTask([&seen, &order, seq] {
          order.push_back("task after " + std::to_string(seen.rows.size()) + " rows at " +
                          std::to_string(seq));
          return true;
        });
    }
    EXPECT_TRUE(pipeline.Drain());
    EXPECT_TRUE(pipeline.Idle());
  }
  ASSERT_EQ(seen.rows.size(), 200u);
  for (uint64_t seq = 1; seq <= 200; ++seq)
    EXPECT_EQ(seen.rows[seq - 1], std::to_string(seq) + ":CIC=" + std::to_string(seq) + ";");
  EXPECT_EQ(order,
            (std::vector<std::string>{"task after 50 rows at 50", "task after 100 rows at 100",
                                      "task after 150 rows at 150", "task after 200 rows at 200"}));
}

TEST(StorePipeline, AFailureDropsWhatFollowsUntilReset) {
  for (const bool task_fails : {false, true}) {
    SCOPED_TRACE(task_fails ? "a task fails" : "a row fails");
    Seen seen;
    std::atomic<int> tasks_run{0};
    if (!task_fails) seen.fail_at_seq = 3;
    StorePipeline pipeline(8, Recorder(seen));
    for (uint64_t seq = 1; seq <= 3; ++seq) AddRow(pipeline, seq);
    pipeline.AddTask([&] {
      ++tasks_run;
      return !task_fails;
    });
    for (uint64_t seq = 4; seq <= 6; ++seq) AddRow(pipeline, seq);
    pipeline.AddTask([&] {
      ++tasks_run;
      return true;
    });
    EXPECT_FALSE(pipeline.Drain());
    EXPECT_TRUE(pipeline.Failed());
    EXPECT_EQ(seen.rows.size(), 3u);  // rows 4 to 6 and the last task were dropped unrun
    EXPECT_EQ(tasks_run.load(), task_fails ? 1 : 0);

    pipeline.Reset();
    AddRow(pipeline, 7);
    EXPECT_TRUE(pipeline.Drain());
    EXPECT_FALSE(pipeline.Failed());
    ASSERT_EQ(seen.rows.size(), 4u);
    EXPECT_EQ(seen.rows.back(), "7:CIC=7;");
  }
}

TEST(StorePipeline, AThrowingHandlerIsAFailureNotACrash) {
  StorePipeline pipeline(4, [](const RecordView&, const PipelineRow&) -> bool {
    throw std::runtime_error("no room");
  });
  AddRow(pipeline, 1);
  EXPECT_FALSE(pipeline.Drain());
}

// One batch over three store threads: two side lanes say how their part went and wait for the
// decision of the coordinator, which waits for both. A thread that stopped on an earlier failure
// drops its task unrun; nobody may wait for it forever.
TEST(BatchVote, EveryPartDecidesTogetherAndADroppedTaskLeavesNobodyWaiting) {
  enum class Stopped { None, Side, Coordinator };
  const struct {
    Stopped stopped;
    BatchOutcome decided;
    const char* why;
  } cases[] = {
      {Stopped::None, BatchOutcome::Commit, ""},
      {Stopped::Side, BatchOutcome::Rollback, "the batch was dropped"},
      {Stopped::Coordinator, BatchOutcome::Rollback, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stopped));
    const auto failing = [](const RecordView&, const PipelineRow&) { return false; };
    Seen seen[3];  // one each: the threads run side by side
    StorePipeline coordinator(4, c.stopped == Stopped::Coordinator ? failing : Recorder(seen[0]));
    StorePipeline side0(4, Recorder(seen[1]));
    StorePipeline side1(4, c.stopped == Stopped::Side ? failing : Recorder(seen[2]));
    AddRow(coordinator, 1);
    AddRow(side0, 2);
    AddRow(side1, 3);

    auto vote = std::make_shared<BatchVote>(2);
    std::mutex lock;
    std::vector<BatchOutcome> seen_by_sides;
    std::string why;
    StorePipeline* sides[] = {&side0, &side1};
    for (size_t i = 0; i < 2; ++i) {
      auto ballot = std::make_shared<Ballot>(vote, i);
      sides[i]->AddTask([ballot, &lock, &seen_by_sides] {
        ballot->Say({.prepared = true, .stored = 1, .rejected = 0, .why = {}});
        const BatchOutcome outcome = ballot->AwaitDecision();
        std::lock_guard guard(lock);
        seen_by_sides.push_back(outcome);
        return outcome == BatchOutcome::Commit;
      });
    }
    auto verdict = std::make_shared<Verdict>(vote);
    coordinator.AddTask([verdict, &why] {
      for (const LanePart& part : verdict->Gather()) {
        if (part.prepared) continue;
        why = part.why;
        verdict->Decide(BatchOutcome::Rollback);
        return false;
      }
      verdict->Decide(BatchOutcome::Commit);
      return true;
    });
    verdict.reset();  // the task holds the only reference now

    coordinator.Drain();
    side0.Drain();
    side1.Drain();
    const size_t waiting_sides = c.stopped == Stopped::Side ? 1 : 2;
    EXPECT_EQ(seen_by_sides, std::vector<BatchOutcome>(waiting_sides, c.decided));
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace tracer
