// Closes an idle database connection: a thread that, once the connection has seen no activity for
// its timeout, calls a closer. The closer must not wait for the database lock: it returns false
// when an operation holds it, and the timer then waits for that operation to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tracer {

class IdleTimer {
 public:
  using Closer = std::function<bool()>;  // true: handled (closed, or found not idle)

  explicit IdleTimer(Closer closer);
  ~IdleTimer();
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  void Arm(int32_t timeout_ms);  // a connection was opened; 0 or less = never close it
  void Disarm();                 // the connection is closed
  void Touch();                  // an operation has just ended
  bool Due() const;              // armed, and idle for the whole timeout
  void Stop();                   // ends the thread; idempotent

 private:
  void Run();

  Closer closer_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool armed_ = false;
  std::chrono::milliseconds timeout_{0};
  std::chrono::steady_clock::time_point last_activity_;
  uint64_t generation_ = 0;            // counts Touch calls
  bool waiting_for_activity_ = false;  // the thread waits for the next Touch
  std::thread thread_;
};

}  // namespace tracer
