#include "capture/frame.h"

#include "capture/isdn_record_builder.h"
#include "capture/ss7_record_builder.h"
#include "common/date_time.h"

namespace tracer {

bool ReadFrameHeader(std::span<const uint8_t> frame, TFrameHeader& header) {
  if (frame.size() < kFrameHeaderSize) return false;
  header.SignalType = frame[0];
  header.Direction = frame[1];
  header.Milliseconds = static_cast<int32_t>(uint32_t{frame[2]} | uint32_t{frame[3]} << 8 |
                                             uint32_t{frame[4]} << 16 | uint32_t{frame[5]} << 24);
  header.SystemType = frame[6];
  header.Channel = static_cast<uint16_t>(frame[7] | frame[8] << 8);
  return true;
}

void AddCommonLines(TMessageRecord& record, int32_t controllerId, const TFrameHeader& header, double localTime) {
  record.AddIntField("ControllerID", controllerId);
  record.AddStrField("LocalTime", FormatDayNumber(localTime));
  record.AddIntField("SignalType", header.SignalType);
  record.AddIntField("SystemType", header.SystemType);
  record.AddIntField("Milliseconds", header.Milliseconds);
  record.AddIntField("Direction", header.Direction);
  record.AddIntField("Channel", header.Channel);
}

void BuildRecord(TMessageRecord& record, const TFrameHeader& header, std::span<const uint8_t> payload) {
  if (header.SignalType < 1 || header.SignalType > 3) return;
  if (header.SystemType == 1) {
    BuildSS7Record(header.SignalType, payload, record);
  } else if (header.SystemType == 2) {
    BuildISDNRecord(header.SignalType, payload, record);
  }
}

}  // namespace tracer
