// Idle timeout of the database connection.
#include "store/idle_timer.h"

namespace tracer {

IdleTimer::IdleTimer(Closer closer) : closer_(std::move(closer)) {
  thread_ = std::thread([this] { Run(); });
}

IdleTimer::~IdleTimer() {
  Stop();
}

void IdleTimer::Stop() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IdleTimer::Arm(int32_t timeout_ms) {
  {
    std::lock_guard guard(mutex_);
    armed_ = timeout_ms > 0;
    timeout_ = std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    last_activity_ = std::chrono::steady_clock::now();
    ++generation_;
  }
  wake_.notify_all();
}

void IdleTimer::Disarm() {
  {
    std::lock_guard guard(mutex_);
    armed_ = false;
    ++generation_;
  }
  wake_.notify_all();
}

void IdleTimer::Touch() {
  bool wake = false;
  {
    std::lock_guard guard(mutex_);
    last_activity_ = std::chrono::steady_clock::now();
    ++generation_;
    wake = waiting_for_activity_;
  }
  // A thread waiting for a deadline finds the new one when it wakes; only one that waits for an
  // operation to end needs waking (this runs after every store operation, so it stays cheap).
  if (wake) wake_.notify_all();
}

bool IdleTimer::Due() const {
  std::lock_guard guard(mutex_);
  return armed_ && std::chrono::steady_clock::now() >= last_activity_ + timeout_;
}

void IdleTimer::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    const auto deadline = last_activity_ + timeout_;
    if (std::chrono::steady_clock::now() < deadline) {
      wake_.wait_until(lock, deadline);
      continue;
    }
    const uint64_t seen = generation_;
    lock.unlock();
    const bool handled = closer_();
    lock.lock();
    // An operation holds the database: wait until it ends (it touches the timer) and look again.
    if (!handled) {
      waiting_for_activity_ = true;
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      waiting_for_activity_ = false;
    }
  }
}

}  // namespace tracer
