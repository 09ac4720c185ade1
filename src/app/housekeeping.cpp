/*
 * Runs periodic upkeep on a background thread: database retention, day partitions ahead on
 * PostgreSQL, and removal of old log folders. The thread waits the first delay, runs a pass, then
 * waits the full interval after each pass ends. Settings, metrics and the stop state live in a
 * shared block that the thread co-owns, so it can outlast the Housekeeping object. Stop sets the
 * flag that ends the wait and is also handed to the retention functions, then waits for the thread
 * to report that it is done.
 */
#include "app/housekeeping.h"

#include <cstdlib>

#include "common/int_conv.h"
#include "common/thread_name.h"
#include "log/log_cleanup.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/program_dir.h"
#include "store/pg_partitions.h"
#include "store/retention.h"
#include "store/store_factory.h"

namespace tracer {

namespace {

// Only a positive number overrides the fallback: "1500" gives 1500 ms, while an unset variable,
// "0" or "-5" leaves the fallback in place.
std::chrono::milliseconds FromEnvironment(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  const int32_t ms = text != nullptr ? StrToIntDef(text, 0) : 0;
  return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

}  // namespace

Housekeeping::Housekeeping(const Settings& settings, metrics::Registry& metrics)
    : first_delay_(FromEnvironment("TRACER_RETENTION_DELAY_MS", kFirstDelay)),
      interval_(FromEnvironment("TRACER_RETENTION_INTERVAL_MS", kInterval)),
      shared_(std::make_shared<Shared>(settings, metrics)) {
  // The thread captures the shared block and copies of the delays, never `this`, because Stop may
  // detach it and the object may then be destroyed.
  thread_ = std::thread([shared = shared_, wait = first_delay_, interval = interval_]() mutable {
    SetThreadName("housekeeping");
    std::unique_lock lock(shared->lock);
    // A timeout with no stop request returns false and runs a pass; a stop request returns true
    // and ends the loop, even if it came before the wait began.
    while (!shared->wake.wait_for(lock, wait, [&] { return shared->stopping.load(); })) {
      // The lock is released during the pass so that Stop can set the flag and time its wait while
      // a pass is running.
      lock.unlock();
      RunOnce(*shared);
      lock.lock();
      wait = interval;
    }
    shared->done = true;
    shared->wake.notify_all();
  });
}

Housekeeping::~Housekeeping() {
  Stop(std::chrono::milliseconds::max());
}

// Returns true once the thread has ended, or if there is none left to join; false if the bound ran
// out and the thread was left to finish alone. A later call, such as the destructor's, then
// returns at once.
bool Housekeeping::Stop(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return true;
  std::unique_lock lock(shared_->lock);
  shared_->stopping.store(true);
  shared_->wake.notify_all();
  const auto ended = [&] { return shared_->done; };
  // The maximum duration needs a plain wait, since adding it to the current time would overflow.
  const bool done = bound == std::chrono::milliseconds::max()
                        ? (shared_->wake.wait(lock, ended), true)
                        : shared_->wake.wait_for(lock, bound, ended);
  // Released before the join: the thread may still need the lock to leave its own wait.
  lock.unlock();
  if (done) {
    thread_.join();
  } else {
    // Destroying a std::thread that is still joinable would terminate the process.
    thread_.detach();
  }
  return done;
}

void Housekeeping::RunOnce() {
  RunOnce(*shared_);
}

// The outcome of a retention pass, the same lines and metrics for either database.
void TellRetention(Housekeeping::Shared& shared, const RetentionPass& pass,
                   std::chrono::steady_clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  shared.metrics.RetentionRun(pass.errors.empty());
  WriteLog("Retention:: " + std::to_string(pass.rows) + " rows and " + std::to_string(pass.calls) +
               " calls older than " + std::to_string(shared.settings.RetentionDays) +
               " days deleted in " + std::to_string(ms.count()) + " ms",
           true, false);
  for (const std::string& error : pass.errors) WriteLog("Retention:: FAIL: " + error, true, true);
}

// PostgreSQL: the day partitions ahead, then the retention by partitions, through a connection
// of the pass's own.
void PostgresPass(Housekeeping::Shared& shared) {
  const Settings& s = shared.settings;
  const auto started = std::chrono::steady_clock::now();
  RetentionPass pass;
  try {
    pg::Connection connection = pg::Connection::Open(s.DBFile, s.DBPass, s.DbTimeoutS);
    try {
      // Has its own try block, so a failure here is logged and retention still runs on the same
      // connection.
      MakePartitionsAhead(connection);
    } catch (const std::exception& e) {
      WriteLog(std::string("Partitions:: FAIL: the day partitions ahead: ") + e.what(), true, true);
    }
    // With retention off the pass ends here, with no retention line or metric; log cleanup still
    // follows in RunOnce.
    if (s.RetentionDays <= 0) return;
    pass = RunPgRetention(connection, RetentionTables(s.ActiveMessages), s.RetentionDays, 1000,
                          &shared.stopping, &shared.metrics);
  } catch (const std::exception& e) {
    // With retention off a failed connection concerns only the partitions; otherwise it joins the
    // pass's errors, so the run is reported as failed with zero rows.
    if (s.RetentionDays <= 0) {
      WriteLog(std::string("Partitions:: FAIL: ") + e.what(), true, true);
      return;
    }
    pass.errors.push_back(e.what());
  }
  TellRetention(shared, pass, started);
}

void Housekeeping::RunOnce(Shared& shared) {
  const Settings& s = shared.settings;
  if (IsPostgresUri(s.DBFile)) {
    PostgresPass(shared);
  } else if (s.RetentionDays > 0) {
    const auto started = std::chrono::steady_clock::now();
    const RetentionPass pass =
        RunRetention(s.DBFile, fb::ConnectParams{s.DBUser, s.DBPass, s.DBLang, s.DbTimeoutS},
                     RetentionTables(s.ActiveMessages), RetentionCutoff(s.RetentionDays), 1000,
                     &shared.stopping, &shared.metrics);
    TellRetention(shared, pass, started);
  }
  // Independent of the database branch: logs are cleaned even when row retention is off.
  if (s.LogKeepDays > 0) {
    const int removed =
        RemoveOldLogDays(ProgramDir() + "Logs", s.LogKeepDays, std::chrono::system_clock::now());
    shared.metrics.LogDaysRemoved(static_cast<uint64_t>(removed));
    if (removed > 0)
      WriteLog("Logs:: " + std::to_string(removed) + " day folders older than " +
                   std::to_string(s.LogKeepDays) + " days removed",
               true, false);
  }
}

}  // namespace tracer
