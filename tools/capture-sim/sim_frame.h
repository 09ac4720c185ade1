// Capture frames as the simulator sends them: header and payload in the wire format of
// decode/wire_format.h, with the message name counted in the summary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/wire_format.h"

namespace tracer::sim {

struct TSimFrame {
  std::vector<uint8_t> Bytes;     // header + payload
  std::string Name;               // summary name: catalogue message name or "other"
  int64_t TimeMicroseconds = -1;  // packet time of a frame read from a capture; -1 = none
};

std::vector<uint8_t> BuildFrame(const TFrameHeader& header, std::span<const uint8_t> payload);
TSimFrame HeartbeatFrame(uint32_t milliseconds);
// Start information: version (three 16-bit numbers), name length, application name.
TSimFrame StartInfoFrame(uint32_t milliseconds, const uint16_t version[3],
                         const std::string& app_name);

// Names used for frames that are not signalling.
inline constexpr const char* kHeartbeatName = "heartbeat";
inline constexpr const char* kStartInfoName = "start";
inline constexpr const char* kOtherName = "other";

}  // namespace tracer::sim
