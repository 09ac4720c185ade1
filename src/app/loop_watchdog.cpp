/*
 * Asks systemd once for its watchdog period and, if there is one, pings at once and then from a
 * timer that re-arms itself.
 */
#include "app/loop_watchdog.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace tracer {

LoopWatchdog::LoopWatchdog(asio::io_context& loop) : timer_(loop) {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  // A period of 1 microsecond would halve to 0, which Enabled() reads as off, so 1 is the floor.
  interval_ = std::chrono::microseconds(usec / 2 > 0 ? usec / 2 : 1);
  Feed();
}

void LoopWatchdog::Feed() {
  sd_notify(0, "WATCHDOG=1");
  timer_.expires_after(interval_);
  timer_.async_wait([this](const std::error_code& ec) {
    if (!ec) Feed();
  });
}

}  // namespace tracer
