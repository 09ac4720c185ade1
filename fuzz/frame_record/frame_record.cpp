// A received frame (9-byte header, then the payload) through the record builders, as the
// capture worker handles it: SS7 (SystemType 1) and ISDN (SystemType 2), every signal type.
#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/frame.h"
#include "capture/message_record.h"
#include "isdn/catalogue.h"
#include "ss7/catalogue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tracer::ss7::LoadSS7Catalogue(TRACER_SOURCE_DIR "/CFG/SS7/");
  tracer::isdn::LoadISDNCatalogue(TRACER_SOURCE_DIR "/CFG/ISDN/");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> frame(data, size);
  tracer::TFrameHeader header;
  if (!tracer::ReadFrameHeader(frame, header)) return 0;
  tracer::TMessageRecord record;
  tracer::AddCommonLines(record, 1, header, 45000.5);
  tracer::BuildRecord(record, header, frame.subspan(tracer::kFrameHeaderSize));
  // Every line must read back as name=value.
  for (int i = 0; i < record.Count(); ++i) {
    if (record.Name(i).size() + 1 + record.Value(i).size() != record.Line(i).size())
      __builtin_trap();
  }
  return 0;
}
