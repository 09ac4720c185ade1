// The JSON document the status page polls: status text, link and database state, rates over the
// last minute, backlog, totals, rows per table and the last stored records.
#pragma once

#include <string>

#include "http/rate_window.h"
#include "metrics/metrics.h"

namespace tracer::http {

std::string StatusJson(const metrics::Snapshot& snapshot, const Rates& rates, const Health& health);

}  // namespace tracer::http
