// A received frame (9-byte header, then the payload) through the frame decoder, as the capture
// worker handles it: SS7 (SystemType 1) and ISDN (SystemType 2), every signal type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "decode/frame_decoder.h"
#include "decode/message_record.h"

namespace {
std::unique_ptr<tracer::decode::FrameDecoder> g_decoder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_decoder = std::make_unique<tracer::decode::FrameDecoder>(
      tracer::decode::FrameDecoder::FromFolder(TRACER_SOURCE_DIR "/CFG/"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<tracer::TFrameView> frame = tracer::ParseFrame({data, size});
  if (!frame) return 0;
  tracer::TMessageRecord record;
  g_decoder->Decode(*frame, 1, 45000.5, record);
  // Every line must read back as name=value.
  for (int i = 0; i < record.Count(); ++i) {
    if (record.Name(i).size() + 1 + record.Value(i).size() != record.Line(i).size())
      __builtin_trap();
  }
  return 0;
}
