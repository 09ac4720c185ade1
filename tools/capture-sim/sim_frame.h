// Capture frames as the simulator sends them: the 9-byte header (type, direction, milliseconds,
// system type, channel; little-endian) and the payload, with the message name counted in the
// summary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tracer::sim {

enum : uint8_t {
  kFrameHeartbeat = 0,
  kFrameSignalling = 1,  // complete frame, label shown
  kFrameShortForm = 2,   // SS7: ISUP from the CIC on; ISDN: Q.931 without its discriminator
  kFrameNoLabel = 3,     // complete frame, label not shown
  kFrameStartInfo = 5,
};
enum : uint8_t { kSystemSS7 = 1, kSystemISDN = 2 };

inline constexpr std::size_t kFrameHeaderSize = 9;

struct TFrameHeader {
  uint8_t SignalType = 0;
  uint8_t Direction = 0;
  uint32_t Milliseconds = 0;
  uint8_t SystemType = 0;
  uint16_t Channel = 0;
};

struct TSimFrame {
  std::vector<uint8_t> Bytes;  // header + payload
  std::string Name;            // summary name: catalogue message name or "other"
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
