/*
 * Maps a call row to a KPI entry: names, effectiveness and times come from the calls helpers,
 * while answered only asks whether row.answered holds a value.
 */
#include "capture/route_call.h"

#include "calls/call_kpi.h"

namespace tracer {

std::optional<metrics::RouteCall> RouteCallOf(const calls::CallRow& row) {
  if (!row.seized) return std::nullopt;
  metrics::RouteCall call;
  call.protocol = calls::ProtocolName(row.protocol);
  call.route = calls::RouteName(row);
  call.answered = row.answered.has_value();
  call.network_effective = calls::NetworkEffective(row.outcome);
  call.pdd_ms = calls::PostDialDelayMs(row);
  call.hold_ms = calls::HoldTimeMs(row);
  return call;
}

}  // namespace tracer
