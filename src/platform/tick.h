// Millisecond tick from a monotonic clock, for elapsed times.
#pragma once

#include <chrono>
#include <cstdint>

namespace tracer {

inline uint64_t GetTickCountMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace tracer
