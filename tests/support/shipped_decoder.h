// The frame decoder over the catalogues shipped in CFG/, loaded once per test program and shared
// (a worker keeps its decoder alive, so it is handed out as a shared pointer).
#pragma once

#include <memory>

#include "decode/frame_decoder.h"

namespace tracer::testing {

inline std::shared_ptr<const decode::FrameDecoder> ShippedDecoder() {
  static const auto decoder = std::make_shared<const decode::FrameDecoder>(
      decode::FrameDecoder::FromFolder(TRACER_SOURCE_DIR "/CFG/"));
  return decoder;
}

}  // namespace tracer::testing
