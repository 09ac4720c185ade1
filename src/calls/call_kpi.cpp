/*
 * Plain functions over one call row: its route as text, whether its outcome is network-effective,
 * and two durations. Both durations choose their end time among optional columns, then go through
 * Milliseconds, so rounding is the same for either; they keep no state, and a result is negative
 * when the end lies before the start.
 */
#include "calls/call_kpi.h"

#include <cmath>

namespace tracer::calls {

namespace {

std::string Part(const std::optional<int32_t>& value) {
  return value ? std::to_string(*value) : std::string("-");
}

// A time as the database holds it, in whole milliseconds since day 0: differences of these are
// what DATEDIFF(MILLISECOND ...) gives for the same columns.
int64_t Milliseconds(double day_number) {
  // Each time is rounded, not the difference: 10.4 ms and 11.6 ms become 10 and 12, so the result
  // is 2 where rounding 1.2 would give 1.
  return std::llround(day_number * 86'400'000.0);
}

}  // namespace

std::string RouteName(const CallRow& row) {
  if (row.protocol == Protocol::Isup)
    return Part(row.networkIndicator) + ":" + Part(row.opc) + ">" + Part(row.dpc);
  return std::to_string(row.controllerId) + "/" + Part(row.channel);
}

bool NetworkEffective(Outcome outcome) {
  return outcome == Outcome::Answered || outcome == Outcome::Busy || outcome == Outcome::NoAnswer ||
         outcome == Outcome::Rejected;
}

std::optional<int64_t> PostDialDelayMs(const CallRow& row) {
  if (!row.seized) return std::nullopt;
  std::optional<double> first = row.alerted;
  if (row.answered && (!first || *row.answered < *first)) first = row.answered;
  if (!first) return std::nullopt;
  return Milliseconds(*first) - Milliseconds(*row.seized);
}

std::optional<int64_t> HoldTimeMs(const CallRow& row) {
  if (!row.answered) return std::nullopt;
  const std::optional<double> end = row.released ? row.released : row.ended;
  if (!end) return std::nullopt;
  return Milliseconds(*end) - Milliseconds(*row.answered);
}

}  // namespace tracer::calls
