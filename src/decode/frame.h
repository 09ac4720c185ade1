// The seven common lines that open every message record: who stored it, when it was received
// and the frame header's fields (the wire format itself is in wire_format.h).
#pragma once

#include <cstdint>

#include "decode/message_record.h"
#include "decode/wire_format.h"

namespace tracer {

// ControllerID, LocalTime (a day number), SignalType, SystemType, Milliseconds, Direction, Channel.
void AddCommonLines(TMessageRecord& record, int32_t controllerId, const TFrameHeader& header,
                    double localTime);

}  // namespace tracer
