/*
 * Turns five process signals into calls of one handler on the event loop. Listen stores the
 * handler and starts a read on a non-blocking signalfd; each completed read delivers one record
 * and arms the next, until Stop. BlockServiceSignals has to come first, before other threads
 * start, because a signalfd receives only signals that no thread takes in the ordinary way.
 */
#include "app/service_signals.h"

#include <sys/signalfd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace tracer {

namespace {
sigset_t ServiceSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  // The mask and the descriptor share this set: a signal blocked but not listened for would stay
  // pending unread.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, signal);
  return set;
}

int OpenSignalFd() {
  const sigset_t set = ServiceSignalSet();
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot listen for signals");
  return fd;
}
}  // namespace

void BlockServiceSignals() {
  const sigset_t set = ServiceSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ServiceSignals::ServiceSignals(asio::io_context& loop) : descriptor_(loop, OpenSignalFd()) {}

void ServiceSignals::Listen(Handler handler) {
  handler_ = std::move(handler);
  ReadNext();
}

void ServiceSignals::Stop() {
  // The handler may be the caller: it stays alive, it is only not called again.
  stopped_ = true;
  std::error_code ignored;
  descriptor_.cancel(ignored);
}

void ServiceSignals::ReadNext() {
  descriptor_.async_read_some(asio::buffer(buffer_, sizeof(signalfd_siginfo)),
                              [this](const std::error_code& ec, size_t n) {
                                // Cancelling cannot recall a completion already queued without an
                                // error; stopped_ catches that one.
                                if (ec || stopped_) return;
                                if (n == sizeof(signalfd_siginfo)) {
                                  signalfd_siginfo info;
                                  std::memcpy(&info, buffer_, sizeof info);
                                  handler_(static_cast<int>(info.ssi_signo));
                                }
                                // The handler may have called Stop just now, so the flag is tested
                                // again before another read is armed.
                                if (!stopped_) ReadNext();
                              });
}

}  // namespace tracer
