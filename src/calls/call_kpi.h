// What a call contributes to its route's KPIs, defined once for the service's metrics and
// matching the SQL of db/routekpi.sql: the route's text, whether the call counts as answered and
// as network-effective (NER), its post-dial delay and its hold time in milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "calls/call_row.h"

namespace tracer::calls {

// The route of a call, in the direction of the call:
//   ISUP  "NI:OPC>DPC"          e.g. "2:1234>5678" (network indicator, point codes in decimal)
//   Q931  "CONTROLLER/CHANNEL"  e.g. "3/17"
// A missing part is written "-".
std::string RouteName(const CallRow& row);

// ANSWERED, BUSY, NOANSWER or REJECTED: the outcomes of ITU-T E.425 in which the network did
// its part (the numerator of the network effectiveness ratio).
bool NetworkEffective(Outcome outcome);

// SEIZED to the first of ALERTED and ANSWERED; empty when the call has neither or no SEIZED.
std::optional<int64_t> PostDialDelayMs(const CallRow& row);

// ANSWERED to RELEASED, or to ENDED when no release was seen; empty for an unanswered call or
// an answered call that has neither yet.
std::optional<int64_t> HoldTimeMs(const CallRow& row);

}  // namespace tracer::calls
