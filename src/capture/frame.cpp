/*
 * Fills a message record from one frame: AddCommonLines writes the controller, time and header
 * values, while BuildRecord picks the SS7 or ISDN builder by system type and does not call
 * AddCommonLines itself.
 */
#include "capture/frame.h"

#include "capture/isdn_record_builder.h"
#include "capture/ss7_record_builder.h"
#include "common/date_time.h"

namespace tracer {

void AddCommonLines(TMessageRecord& record, int32_t controllerId, const TFrameHeader& header,
                    double localTime) {
  record.AddIntField("ControllerID", controllerId);
  record.AddTimeField("LocalTime", localTime);
  record.AddIntField("SignalType", header.SignalType);
  record.AddIntField("SystemType", header.SystemType);
  record.AddIntField("Milliseconds", header.Milliseconds);
  record.AddIntField("Direction", header.Direction);
  record.AddIntField("Channel", header.Channel);
}

// Returns nothing to say whether a builder ran: a non-signalling frame, or a system type other
// than these two, leaves the record exactly as it was passed in.
void BuildRecord(TMessageRecord& record, const TFrameHeader& header,
                 std::span<const uint8_t> payload) {
  if (!IsSignallingFrame(header.SignalType)) return;
  if (header.SystemType == kSystemSS7) {
    BuildSS7Record(header.SignalType, payload, record);
  } else if (header.SystemType == kSystemISDN) {
    BuildISDNRecord(header.SignalType, payload, record);
  }
}

}  // namespace tracer
