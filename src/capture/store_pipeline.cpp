#include "capture/store_pipeline.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/thread_name.h"

namespace tracer {

StorePipeline::StorePipeline(size_t capacity, RowHandler on_row, std::string thread_name)
    : on_row_(std::move(on_row)), ring_(capacity) {
  if (capacity == 0) throw std::invalid_argument("a store pipeline needs room for one slot");
  thread_ = std::thread([this, name = std::move(thread_name)] {
    SetThreadName(name);
    Run();
  });
}

StorePipeline::~StorePipeline() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

StorePipeline::Slot& StorePipeline::NextFree() {
  std::unique_lock guard(lock_);
  if (tail_ - head_ >= ring_.size()) {
    // A full ring: wait until a quarter of it is free, not for every single slot (a wake-up per
    // row would cost both threads more than the row).
    WaitUntilFilled(guard, ring_.size() - std::max<size_t>(1, ring_.size() / 4));
  }
  // The thread reads only the slots before tail_: this one is the worker's until Publish.
  return ring_[tail_ % ring_.size()];
}

void StorePipeline::Publish() {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    ++tail_;
    wake = thread_waiting_;
  }
  if (wake) work_.notify_one();
}

void StorePipeline::AddRow(std::span<const RecordLine> lines, const FieldNameTable* names,
                           const PipelineRow& row) {
  Slot& slot = NextFree();
  size_t size = 0;
  for (const RecordLine& line : lines) size += line.Name.size() + line.Value.size();
  slot.text.resize(size);  // the slot's buffer only grows: no allocation once warm
  slot.lines.assign(lines.begin(), lines.end());
  char* out = slot.text.data();
  for (RecordLine& line : slot.lines) {
    const auto copy = [&out](std::string_view from) {
      from.copy(out, from.size());
      const std::string_view to(out, from.size());
      out += from.size();
      return to;
    };
    line.Name = copy(line.Name);
    line.Value = copy(line.Value);
  }
  slot.names = names;
  slot.row = row;
  slot.task = nullptr;
  Publish();
}

void StorePipeline::AddTask(Task task) {
  Slot& slot = NextFree();
  slot.task = std::move(task);
  Publish();
}

void StorePipeline::WaitUntilFilled(std::unique_lock<std::mutex>& guard, size_t filled) {
  worker_waits_for_ = filled;
  worker_waiting_ = true;
  room_.wait(guard, [this, filled] { return tail_ - head_ <= filled; });
  worker_waiting_ = false;
}

bool StorePipeline::Drain() {
  std::unique_lock guard(lock_);
  WaitUntilFilled(guard, 0);
  return !failed_.load();
}

void StorePipeline::Reset() {
  failed_.store(false);
}

void StorePipeline::RunSlot(Slot& slot) {
  bool ok = false;
  try {
    if (slot.task) {
      const Task task = std::exchange(slot.task, nullptr);
      ok = task();
    } else {
      ok = on_row_(RecordView(slot.lines, slot.names), slot.row);
    }
  } catch (const std::exception&) {
    ok = false;  // the handlers say why; one that throws is a failure like any other
  }
  if (!ok) failed_.store(true);
}

void StorePipeline::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    if (head_ == tail_) {
      if (stop_) return;
      thread_waiting_ = true;
      work_.wait(guard, [this] { return head_ != tail_ || stop_; });
      thread_waiting_ = false;
      continue;
    }
    Slot& slot = ring_[head_ % ring_.size()];
    const bool drop = failed_.load();
    guard.unlock();
    if (drop)
      slot.task = nullptr;  // after a failure: dropped unrun
    else
      RunSlot(slot);
    guard.lock();
    ++head_;
    if (worker_waiting_ && tail_ - head_ <= worker_waits_for_) room_.notify_one();
  }
}

}  // namespace tracer
