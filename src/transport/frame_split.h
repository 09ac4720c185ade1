// The transport's framing on the wire: every frame is a 32-bit little-endian length (1 to
// kMaxFrameSize) followed by that many bytes. SplitFrames finds the complete frames at the start
// of the received bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace tracer::transport {

struct FrameSplit {
  std::size_t consumed = 0;  // bytes of the complete frames handed out
  std::size_t needed = 0;    // size of the incomplete frame that follows (length included), or 0
  bool error = false;        // a length of 0 or above kMaxFrameSize: the stream is unusable
  bool stopped = false;      // on_frame asked to stop
};

// Calls on_frame with every complete frame's bytes (without its length) in order while it
// returns true.
FrameSplit SplitFrames(std::span<const uint8_t> bytes,
                       const std::function<bool(std::span<const uint8_t>)>& on_frame);

}  // namespace tracer::transport
