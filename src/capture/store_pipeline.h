// StorePipeline: the store's own thread. The worker hands over, in order, the rows of a batch
// (each copied into a slot of a fixed ring, so the worker goes on decoding the next frame while
// the database inserts this one) and the tasks that end a batch (its call rows and commit). The
// thread runs them in the same order. A row or task that fails stops the pipeline: everything
// handed over after it is dropped unrun, until the worker has seen the failure (Drain) and
// starts again (Reset). A full ring makes the worker wait, so it never runs further ahead than
// the ring holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/typed_field.h"
#include "store/record_view.h"

namespace tracer {

// What the row handler learns of a row besides its lines.
struct PipelineRow {
  uint64_t seq = 0;          // the journal frame the row comes from
  int64_t received_ms = 0;   // its receive time (ms since the epoch)
  bool first_visit = false;  // the frame comes by for the first time (counted once)
};

class StorePipeline {
 public:
  // Runs one row on the pipeline's thread; false stops the pipeline.
  using RowHandler = std::function<bool(const RecordView& record, const PipelineRow& row)>;
  // Runs on the pipeline's thread after every row handed over before it; false stops it.
  using Task = std::function<bool()>;

  StorePipeline(size_t capacity, RowHandler on_row, std::string thread_name = "store");
  ~StorePipeline();  // runs what was handed over, then ends the thread
  StorePipeline(const StorePipeline&) = delete;
  StorePipeline& operator=(const StorePipeline&) = delete;

  // Copies the lines (names and values) into the next slot; waits while the ring is full.
  void AddRow(std::span<const RecordLine> lines, const FieldNameTable* names,
              const PipelineRow& row);
  void AddTask(Task task);
  // Waits until everything handed over has run or was dropped; false when the pipeline stopped
  // on a failure (it stays stopped until Reset).
  bool Drain();
  // After a failure seen by Drain: the pipeline takes work again.
  void Reset();
  bool Failed() const { return failed_.load(); }
  // Nothing handed over waits or runs.
  bool Idle() const { return head_.load() == tail_.load(); }

 private:
  struct Slot {
    std::string text;  // the row's names and values, one after the other
    std::vector<RecordLine> lines;
    const FieldNameTable* names = nullptr;
    PipelineRow row;
    Task task;  // set: the slot is a task, not a row
  };
  Slot& NextFree();  // waits for room
  // The worker waits until at most `filled` slots are handed over and not yet run.
  void WaitUntilFilled(std::unique_lock<std::mutex>& guard, size_t filled);
  void Publish();
  void Run();
  void RunSlot(Slot& slot);

  const RowHandler on_row_;
  std::vector<Slot> ring_;
  std::mutex lock_;
  std::condition_variable room_;  // the worker waits for room, or for the ring to empty
  std::condition_variable work_;  // the thread waits for work
  // Changed under lock_; atomic so that Idle, which the worker asks for every frame, takes no
  // lock.
  std::atomic<uint64_t> head_{0};    // slots before it have run (or were dropped)
  std::atomic<uint64_t> tail_{0};    // slots before it are handed over
  std::atomic<bool> failed_{false};  // set by the thread, cleared by Reset
  bool stop_ = false;
  bool thread_waiting_ = false;
  bool worker_waiting_ = false;
  size_t worker_waits_for_ = 0;  // the fill level the waiting worker waits for
  std::thread thread_;
};

}  // namespace tracer
