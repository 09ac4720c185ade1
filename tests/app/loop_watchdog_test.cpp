// The systemd watchdog is fed while the event loop turns, and only then.
#include "app/loop_watchdog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tracer {
namespace {

using namespace std::chrono_literals;

// A notification socket standing in for systemd's, and the environment systemd gives the service.
class NotifySocket {
 public:
  explicit NotifySocket(const char* watchdog_usec) {
    path_ = std::filesystem::temp_directory_path() / ("notify_" + std::to_string(::getpid()));
    std::filesystem::remove(path_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    if (watchdog_usec != nullptr) ::setenv("WATCHDOG_USEC", watchdog_usec, 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_PID");
    ::unsetenv("WATCHDOG_USEC");
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  std::vector<std::string> Received() {
    std::vector<std::string> messages;
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      messages.emplace_back(buffer, n);
    return messages;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST(LoopWatchdog, FedAtHalfTheIntervalWhileTheLoopTurns) {
  NotifySocket notify("100000");  // WatchdogSec=100ms
  asio::io_context loop;
  const LoopWatchdog watchdog(loop);
  ASSERT_TRUE(watchdog.Enabled());
  EXPECT_EQ(watchdog.Interval(), 50ms);
  loop.run_for(275ms);
  const std::vector<std::string> turning = notify.Received();
  EXPECT_GE(turning.size(), 3u) << "one at start, then every 50 ms";
  for (const std::string& m : turning) EXPECT_EQ(m, "WATCHDOG=1");

  // The loop stands still (as a hung one would): nothing more goes out.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(notify.Received().empty());
}

TEST(LoopWatchdog, NothingWithoutAWatchdog) {
  NotifySocket notify(nullptr);
  asio::io_context loop;
  const LoopWatchdog watchdog(loop);
  EXPECT_FALSE(watchdog.Enabled());
  loop.run_for(100ms);
  EXPECT_TRUE(notify.Received().empty());
}

}  // namespace
}  // namespace tracer
