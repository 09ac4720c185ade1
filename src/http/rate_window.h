// Samples of the totals taken once a second over the last minute: the frame and row rates the
// status page shows, and whether the backlog grows (for the health check).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "metrics/metrics.h"

namespace tracer::http {

struct Sample {
  std::chrono::steady_clock::time_point at;
  uint64_t frames = 0;    // frames received, all systems
  uint64_t rows = 0;      // rows stored, all tables
  uint64_t backlog = 0;   // frames waiting
  double oldest_age = 0;  // seconds the oldest waiting frame has waited
};

struct Rates {
  double frames_per_second = 0;
  double rows_per_second = 0;
  double seconds = 0;  // the span the rates cover
};

class RateWindow {
 public:
  static constexpr std::chrono::seconds kSpan{60};

  void Add(const Sample& sample);  // samples arrive in time order
  Rates Current() const;
  // The backlog grows: it is larger than at the start of the last `span` and its oldest frame has
  // waited longer than `age` seconds.
  bool BacklogGrowing(std::chrono::seconds span, double age) const;

 private:
  mutable std::mutex lock_;
  std::deque<Sample> samples_;
};

// The health of the service: the link up, no frame turned away, the database available, the
// backlog not growing.
struct Health {
  bool ok = false;
  std::string reason;  // one line: "ok" or what is wrong
};
// The first thing wrong in the snapshot, with the reason recorded for it (may be empty).
Health EvaluateHealth(const metrics::Snapshot& s, bool backlog_growing);

}  // namespace tracer::http
