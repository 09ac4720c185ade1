// Capture frames: the 9-byte header in front of every payload (little-endian), the seven common
// lines that open every message record, and the choice of record builder by frame type.
#pragma once

#include <cstdint>
#include <span>

#include "capture/message_record.h"

namespace tracer {

inline constexpr size_t kFrameHeaderSize = 9;

struct TFrameHeader {
  uint8_t SignalType = 0;  // 0 heartbeat, 1-3 signalling, 5 start information
  uint8_t Direction = 0;
  int32_t Milliseconds = 0;
  uint8_t SystemType = 0;  // 1 SS7, 2 ISDN
  uint16_t Channel = 0;
};

// False (and nothing read) when the frame is shorter than its header.
bool ReadFrameHeader(std::span<const uint8_t> frame, TFrameHeader& header);

// ControllerID, LocalTime (a day number), SignalType, SystemType, Milliseconds, Direction, Channel.
void AddCommonLines(TMessageRecord& record, int32_t controllerId, const TFrameHeader& header, double localTime);

// The builder's lines for a signalling frame (SignalType 1, 2 or 3): SS7 for SystemType 1,
// ISDN for SystemType 2; any other frame adds nothing.
void BuildRecord(TMessageRecord& record, const TFrameHeader& header, std::span<const uint8_t> payload);

}  // namespace tracer
