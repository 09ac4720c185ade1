// Message names of captured frames: the ISUP acronyms and the Q931_ names under which the
// catalogues list the message types, and the summary name of a whole frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tracer::sim {

// Empty when the code has no name.
std::string IsupMessageName(uint8_t code);
std::string Q931MessageName(uint8_t code);

// Summary name of a frame: "heartbeat", "start", the message name of an ISUP or Q.931 message, or
// "other" for every frame that yields no table (link tests, network management, unknown types).
std::string ClassifyFrame(std::span<const uint8_t> frame);

}  // namespace tracer::sim
