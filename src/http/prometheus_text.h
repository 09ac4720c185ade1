// The metrics in the Prometheus text exposition format (version 0.0.4), every name starting
// with tracer_.
#pragma once

#include <string>

#include "metrics/metrics.h"

namespace tracer::http {

std::string PrometheusText(const metrics::Snapshot& snapshot);

}  // namespace tracer::http
