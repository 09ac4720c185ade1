/*
 * Writes the lines shared by all records, each with its typed value beside the text. Their fixed
 * order lets the record's id guesses hit from frame to frame.
 */
#include "decode/frame.h"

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

}  // namespace tracer
