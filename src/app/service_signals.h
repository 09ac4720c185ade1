// The signals that stand for the menu and the session (SIGUSR1 Pause, SIGUSR2 double click,
// SIGTERM / SIGINT / SIGHUP end of session). They are blocked in every thread from the first
// instruction on and read from a signalfd on the event loop: no signal handler ever runs, so
// neither a stop during start-up nor a library's own handler (the database engine shuts its
// connections down on SIGTERM and SIGINT) can cut the exit sequence short.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <functional>

namespace tracer {

// Blocks the service signals in the calling thread; threads started later inherit the mask.
void BlockServiceSignals();

class ServiceSignals {
 public:
  using Handler = std::function<void(int signal)>;
  explicit ServiceSignals(asio::io_context& loop);
  // Calls handler on the loop for every signal until Stop.
  void Listen(Handler handler);
  void Stop();

 private:
  void ReadNext();

  asio::posix::stream_descriptor descriptor_;
  Handler handler_;
  bool stopped_ = false;
  unsigned char buffer_[128];
};

}  // namespace tracer
