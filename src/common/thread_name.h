// Names the calling thread (as `top -H`, perf and /proc/<pid>/task/*/comm show it); the kernel
// keeps the first 15 characters.
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace tracer {

inline void SetThreadName(std::string_view name) {
  const std::string text(name.substr(0, 15));
  pthread_setname_np(pthread_self(), text.c_str());
}

}  // namespace tracer
