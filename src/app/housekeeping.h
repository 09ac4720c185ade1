// Housekeeping on a thread of its own: a minute after start and then every hour, deletes the
// message rows older than RetentionDays (through the retention's own database attachment) and
// the log day folders older than LogKeepDays. On PostgreSQL it also makes the day partitions of
// today and the next days, and the retention drops whole day partitions. TRACER_RETENTION_DELAY_MS
// and TRACER_RETENTION_INTERVAL_MS shorten the two periods (tests and benchmarks).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "metrics/metrics.h"
#include "platform/settings.h"

namespace tracer {

class Housekeeping {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{60000};
  static constexpr std::chrono::milliseconds kInterval{3600000};

  // Starts the thread. It uses its own copy of the settings (RetentionDays, LogKeepDays and the
  // database's) and records into `metrics`, which must outlive the object and a pass left behind.
  Housekeeping(const Settings& settings, metrics::Registry& metrics);
  ~Housekeeping();  // stops it (as Stop without a bound)
  // Stops the thread, also in the middle of a pass (between two batches). A pass caught in a
  // database call that does not return within `bound` (a hung server) is left behind: false
  // then, and the thread runs on with state of its own until the process ends.
  bool Stop(std::chrono::milliseconds bound);
  Housekeeping(const Housekeeping&) = delete;
  Housekeeping& operator=(const Housekeeping&) = delete;

  // One pass now, on the caller's thread.
  void RunOnce();

  // What the thread uses: shared with it, so that a thread left behind outlives the object.
  struct Shared {
    Shared(const Settings& settings, metrics::Registry& metrics)
        : settings(settings), metrics(metrics) {}
    const Settings settings;
    metrics::Registry& metrics;
    std::atomic<bool> stopping{false};
    bool done = false;  // the thread has ended (guarded by lock)
    std::mutex lock;
    std::condition_variable wake;
  };

 private:
  static void RunOnce(Shared& shared);

  std::chrono::milliseconds first_delay_;
  std::chrono::milliseconds interval_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace tracer
