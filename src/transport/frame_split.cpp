/*
 * Cuts a byte stream into length-prefixed frames without copying or keeping state between calls.
 * The caller keeps the bytes behind consumed and passes them again with more data: with 10 bytes
 * and a first length of 3, one frame is handed out, consumed is 7, and the last 3 bytes wait for a
 * full length.
 */
#include "transport/frame_split.h"

#include "transport/tavu_transport.h"

namespace tracer::transport {

FrameSplit SplitFrames(std::span<const uint8_t> bytes,
                       const std::function<bool(std::span<const uint8_t>)>& on_frame) {
  FrameSplit split;
  while (bytes.size() - split.consumed >= 4) {
    const std::span<const uint8_t> rest = bytes.subspan(split.consumed);
    const uint32_t size = static_cast<uint32_t>(rest[0]) | static_cast<uint32_t>(rest[1]) << 8 |
                          static_cast<uint32_t>(rest[2]) << 16 |
                          static_cast<uint32_t>(rest[3]) << 24;
    if (size == 0 || size > kMaxFrameSize) {
      split.error = true;
      return split;
    }
    if (rest.size() - 4 < size) {
      split.needed = std::size_t{size} + 4;
      return split;
    }
    // Counted before the callback, so a frame that stops the loop is also consumed.
    split.consumed += 4 + std::size_t{size};
    if (!on_frame(rest.subspan(4, size))) {
      split.stopped = true;
      return split;
    }
  }
  return split;
}

}  // namespace tracer::transport
