// A call whose outcome became final, as the per-route KPIs of the metrics count it.
#pragma once

#include <optional>

#include "calls/call_row.h"
#include "metrics/route_kpis.h"

namespace tracer {

// Empty for a call whose seizure was not seen (a release without its IAM or SETUP): it is no
// seizure of its route.
std::optional<metrics::RouteCall> RouteCallOf(const calls::CallRow& row);

}  // namespace tracer
