// Housekeeping on a thread of its own: a minute after start and then every hour, deletes the
// message rows older than RetentionDays (through the retention's own database attachment) and
// the log day folders older than LogKeepDays. TRACER_RETENTION_DELAY_MS and
// TRACER_RETENTION_INTERVAL_MS shorten the two periods (tests and benchmarks).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tracer {

class Housekeeping {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{60000};
  static constexpr std::chrono::milliseconds kInterval{3600000};

  Housekeeping();   // starts the thread
  ~Housekeeping();  // stops it, also in the middle of a pass (between two batches)
  Housekeeping(const Housekeeping&) = delete;
  Housekeeping& operator=(const Housekeeping&) = delete;

  // One pass now, on the caller's thread.
  void RunOnce();

 private:
  void Loop();

  std::chrono::milliseconds first_delay_;
  std::chrono::milliseconds interval_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace tracer
