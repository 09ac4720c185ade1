// A call event as the capture frame that carries it, made with capture-sim's encoders: decoded
// with the shipped catalogues, the frame's record gives the event back. ISUP events without a
// label become short-form frames (from the CIC on); IsupOther is a SUS, IsupSupervision a BLO
// and Q931Other a CALL PROCEEDING.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "call_scenarios.h"
#include "calls/call_event.h"

namespace tracer::calls::test {

struct ScenarioFrame {
  std::vector<uint8_t> bytes;  // header and payload
  std::string table;           // the message table of its record ("IAM", "Q931_SETUP", ...)
};

// `milliseconds` goes into the header's time field (tests find a message row by it). Throws
// std::invalid_argument for an event no frame expresses (a REL without a cause).
ScenarioFrame FrameOf(const CallEvent& event, int32_t milliseconds);

// The whole scenario table placed side by side for one run (Placed, CALL_IDs counting on
// from 1), with the frames of each scenario's steps; the frames of the run have Milliseconds
// 1, 2, 3, ... in order.
struct PlacedScenario {
  Scenario scenario;
  std::vector<ScenarioFrame> frames;  // one per step
  int32_t firstMs = 0;                // Milliseconds of the first frame
};
std::vector<PlacedScenario> PlaceAllScenarios(int32_t controllerId);

}  // namespace tracer::calls::test
