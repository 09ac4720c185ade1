// systemd's watchdog, fed from the event loop: when the unit sets WatchdogSec, WATCHDOG=1 goes
// out at half that interval for as long as the loop turns. A hung loop stops feeding it, and
// systemd restarts the service. Without a watchdog (WATCHDOG_USEC unset) it does nothing.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>

namespace tracer {

class LoopWatchdog {
 public:
  explicit LoopWatchdog(asio::io_context& loop);
  LoopWatchdog(const LoopWatchdog&) = delete;
  LoopWatchdog& operator=(const LoopWatchdog&) = delete;

  bool Enabled() const { return interval_.count() > 0; }
  std::chrono::microseconds Interval() const { return interval_; }

 private:
  void Feed();

  asio::steady_timer timer_;
  std::chrono::microseconds interval_{0};
};

}  // namespace tracer
