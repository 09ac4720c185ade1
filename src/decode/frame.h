// Capture frames in the worker: the seven common lines that open every message record, and the
// choice of record builder by frame type (the wire format itself is in wire_format.h).
#pragma once

#include <cstdint>
#include <span>

#include "capture/message_record.h"
#include "capture/wire_format.h"

namespace tracer {

// ControllerID, LocalTime (a day number), SignalType, SystemType, Milliseconds, Direction, Channel.
void AddCommonLines(TMessageRecord& record, int32_t controllerId, const TFrameHeader& header,
                    double localTime);

// The builder's lines for a signalling frame (SignalType 1, 2 or 3): SS7 for SystemType 1,
// ISDN for SystemType 2; any other frame adds nothing.
void BuildRecord(TMessageRecord& record, const TFrameHeader& header,
                 std::span<const uint8_t> payload);

}  // namespace tracer
