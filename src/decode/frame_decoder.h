// FrameDecoder: one frame (its header read once, its payload borrowed) to its message record,
// through the SS7 and ISDN catalogues the decoder owns. The service's worker, tracer-decode and
// the fuzz targets all decode through it; it keeps no state between frames, so one decoder may
// serve several threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "decode/message_record.h"
#include "decode/wire_format.h"
#include "isdn/catalogue.h"
#include "ss7/catalogue.h"

namespace tracer::decode {

class FrameDecoder {
 public:
  FrameDecoder(ss7::Catalogue ss7, isdn::Catalogue isdn);
  // Loads <folder>SS7/ and <folder>ISDN/ (folder ends in a path separator); throws the first
  // catalogue error met.
  static FrameDecoder FromFolder(std::string_view folder);

  const ss7::Catalogue& Ss7() const { return ss7_; }
  const isdn::Catalogue& Isdn() const { return isdn_; }

  // Clears the record and fills it: the common lines (controllerId, localTime as a day number,
  // the header's fields), then for a signalling frame the SS7 (SystemType 1) or ISDN
  // (SystemType 2) lines. No decoding error escapes: a payload that cannot be decoded gives the
  // decode-error lines with a dump.
  void Decode(const TFrameView& frame, int32_t controllerId, double localTime,
              TMessageRecord& record) const;

 private:
  ss7::Catalogue ss7_;
  isdn::Catalogue isdn_;
};

}  // namespace tracer::decode
