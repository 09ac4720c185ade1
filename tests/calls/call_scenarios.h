// The call scenarios of both protocols, one table for every path they run through: the
// correlator alone (call_scenarios_test), frames through the capture worker into the database
// (tests/capture) and tracer-decode --calls (tests/tools).
//
// Each scenario lists its messages as call events (with the CALL_ID each must get; 0: of no
// call) and the call rows it leaves, every column of the call table. Times are T(seconds) of
// the step that set them, the steps of one scenario at distinct times. Within a scenario ISUP
// uses CICs below kScenarioCics and Q.931 the D-channels below kScenarioChannels, so that one
// run can place the scenarios side by side (Placed).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "calls/call_event.h"
#include "calls/call_row.h"

namespace tracer::calls::test {

struct Step {
  CallEvent event;
  int64_t callId;  // 0: of no call
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::vector<CallRow> rows;  // in CALL_ID order
};
inline void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

const std::vector<Scenario>& Scenarios();

inline constexpr int32_t kScenarioCics = 64;  // an even number: Q.764's parity rule holds
inline constexpr int32_t kScenarioChannels = 4;

// The scenario as the `index`-th of a run whose calls so far took CALL_IDs up to `idBase`:
// ISUP circuits moved up by index * kScenarioCics, Q.931 D-channels by index *
// kScenarioChannels, CALL_IDs by idBase, and every message and row of `controllerId`.
Scenario Placed(const Scenario& scenario, int index, int64_t idBase, int32_t controllerId);

// Every column of the call table as text, in the table's order (CALL_ID, CONTROLLER_ID, ...,
// MESSAGES, CALLINGDIRECTION, BCHANNEL): `time` gives a time's text, `null` stands for NULL.
std::vector<std::string> ColumnTexts(const CallRow& row,
                                     const std::function<std::string(double)>& time,
                                     const std::string& null);

}  // namespace tracer::calls::test
