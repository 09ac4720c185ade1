/*
 * Turns one frame into a record by writing the common lines and then handing the payload to the
 * builder for its signalling system. The catalogues are only read while decoding.
 */
#include "decode/frame_decoder.h"

#include <string>
#include <utility>

#include "decode/frame.h"
#include "decode/isdn_record_builder.h"
#include "decode/ss7_record_builder.h"

namespace tracer::decode {

FrameDecoder::FrameDecoder(ss7::Catalogue ss7, isdn::Catalogue isdn)
    : ss7_(std::move(ss7)), isdn_(std::move(isdn)) {}

FrameDecoder FrameDecoder::FromFolder(std::string_view folder) {
  const std::string dir(folder);
  // Loaded in its own statement, so SS7 comes before ISDN; the order of evaluating two call
  // arguments is unspecified.
  ss7::Catalogue ss7(dir + "SS7/");
  return FrameDecoder(std::move(ss7), isdn::Catalogue(dir + "ISDN/"));
}

void FrameDecoder::Decode(const TFrameView& frame, int32_t controllerId, double localTime,
                          TMessageRecord& record) const {
  record.Clear();
  const TFrameHeader& header = frame.Header;
  AddCommonLines(record, controllerId, header, localTime);
  // Other frames end with the common lines alone, as do signalling frames of another SystemType.
  if (!IsSignallingFrame(header.SignalType)) return;
  if (header.SystemType == kSystemSS7) {
    BuildSS7Record(header.SignalType, frame.Payload, ss7_, record);
  } else if (header.SystemType == kSystemISDN) {
    BuildISDNRecord(header.SignalType, frame.Payload, isdn_, record);
  }
}

}  // namespace tracer::decode
