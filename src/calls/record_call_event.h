// The call event of one decoded message record: the only place that knows the record's line
// names. A record of a frame that did not decode (Descr=Decode Error, or no Table line), and a
// record of neither ISUP nor Q.931, give no event: such a message is of no call.
//
// Lines read:
//   every record: ControllerID, LocalTime (receive time), SystemType (1 SS7, 2 ISDN), Direction,
//     Channel, Table, Descr
//   ISUP (SystemType 1 with a CIC line): CIC, NetworkIndicator, OPC, DPC (absent on frames
//     without a label), CallingPartyNumber__Digits, CalledPartyNumber__Digits,
//     SubsequentNumber__Digits, CauseIndicators__CauseValue, CauseIndicators__Location,
//     EventInfo__Event (CPG), RangeAndStatus__Range, RangeAndStatus__Status (hex octets),
//     CGSupervisionMsgType__Type (CGB: 1 = hardware failure oriented)
//   Q.931 (SystemType 2, tables Q931_*): CallReference__Value, CallReference__Direction (the
//     call reference flag), CallingPartyNumber__Digits, CalledPartyNumber__Digits (SETUP; on
//     INFORMATION the overlap digits), Cause__CauseValue, Cause__Location,
//     ChannelIdentification__Channel, RestartIndicator__Class
#pragma once

#include <optional>

#include "calls/call_event.h"
#include "decode/message_record.h"

namespace tracer::calls {

std::optional<CallEvent> CallEventFromRecord(const TMessageRecord& record);

}  // namespace tracer::calls
