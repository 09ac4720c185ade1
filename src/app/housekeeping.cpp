#include "app/housekeeping.h"

#include <cstdlib>

#include "common/int_conv.h"
#include "log/log_cleanup.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/program_dir.h"
#include "platform/settings.h"
#include "store/retention.h"

namespace tracer {

namespace {

std::chrono::milliseconds FromEnvironment(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  const int32_t ms = text != nullptr ? StrToIntDef(text, 0) : 0;
  return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

}  // namespace

Housekeeping::Housekeeping()
    : first_delay_(FromEnvironment("TRACER_RETENTION_DELAY_MS", kFirstDelay)),
      interval_(FromEnvironment("TRACER_RETENTION_INTERVAL_MS", kInterval)) {
  thread_ = std::thread([this] { Loop(); });
}

Housekeeping::~Housekeeping() {
  {
    std::lock_guard guard(lock_);
    stopping_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Housekeeping::Loop() {
  std::chrono::milliseconds wait = first_delay_;
  std::unique_lock lock(lock_);
  while (!wake_.wait_for(lock, wait, [this] { return stopping_.load(); })) {
    lock.unlock();
    RunOnce();
    lock.lock();
    wait = interval_;
  }
}

void Housekeeping::RunOnce() {
  if (RetentionDays > 0) {
    const auto started = std::chrono::steady_clock::now();
    const RetentionPass pass = RunRetention(DBFile, fb::ConnectParams{DBUser, DBPass, DBLang},
                                            RetentionTables(ActiveMessages),
                                            RetentionCutoff(RetentionDays), 1000, &stopping_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    metrics::RetentionRun(pass.errors.empty());
    WriteLog("Retention:: " + std::to_string(pass.rows) + " rows older than " +
                 std::to_string(RetentionDays) + " days deleted in " + std::to_string(ms.count()) +
                 " ms",
             true, false);
    for (const std::string& error : pass.errors) WriteLog("Retention:: FAIL: " + error, true, true);
  }
  if (LogKeepDays > 0) {
    const int removed =
        RemoveOldLogDays(ProgramDir() + "Logs", LogKeepDays, std::chrono::system_clock::now());
    metrics::LogDaysRemoved(static_cast<uint64_t>(removed));
    if (removed > 0)
      WriteLog("Logs:: " + std::to_string(removed) + " day folders older than " +
                   std::to_string(LogKeepDays) + " days removed",
               true, false);
  }
}

}  // namespace tracer
