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
//
// A RecordCallEvents object kept beside the record that the decoder refills frame after frame
// knows each line by its field id after the first frame that showed that name: a line costs one
// array look-up instead of a comparison with every name above, and integers and times are read
// typed instead of parsed from their text.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "calls/call_event.h"
#include "decode/message_record.h"

namespace tracer::calls {

class RecordCallEvents {
 public:
  std::optional<CallEvent> From(const TMessageRecord& record);

 private:
  // What a line is to the call event, by the field id of the record's name table.
  std::vector<uint8_t> field_of_id_;
  uint64_t names_serial_ = 0;  // the name table the ids above come from
};

// One record on its own (offline tools, tests): the names are compared afresh.
std::optional<CallEvent> CallEventFromRecord(const TMessageRecord& record);

}  // namespace tracer::calls
