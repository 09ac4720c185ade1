// The JSON document the status page polls: status text, link and database state, rates over the
// last minute, backlog, totals, rows per table and the last stored records.
#pragma once

#include <cstdint>
#include <string>

#include "http/rate_window.h"
#include "metrics/metrics.h"

namespace tracer::http {

// How the numbers of the recent records are shown: not at all (the reader is not known), or
// with all but the last `last` characters masked (0: whole).
struct DigitsShown {
  bool shown = false;
  int32_t last = 0;
};

std::string StatusJson(const metrics::Snapshot& snapshot, const Rates& rates, const Health& health,
                       const DigitsShown& digits);

}  // namespace tracer::http
