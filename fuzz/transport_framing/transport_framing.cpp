// The transport's framing of received bytes, as the termination reassembles them from reads of
// any size: the frames found must not depend on how the stream was cut. The first input byte
// chooses the read sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/frame_split.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// The frames of a stream delivered in reads of `step` bytes; false once the stream is in error.
bool Reassemble(std::span<const uint8_t> stream, size_t step, Frames& frames) {
  std::vector<uint8_t> buffer;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t n = std::min(step, stream.size() - at);
    buffer.insert(buffer.end(), stream.begin() + static_cast<ptrdiff_t>(at),
                  stream.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    const tracer::transport::FrameSplit split =
        tracer::transport::SplitFrames(buffer, [&](std::span<const uint8_t> frame) {
          frames.emplace_back(frame.begin(), frame.end());
          return true;
        });
    if (split.error) return false;
    if (split.consumed > buffer.size()) __builtin_trap();
    if (split.needed != 0 && split.needed <= buffer.size() - split.consumed) __builtin_trap();
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(split.consumed));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> stream(data + 1, size - 1);
  Frames whole, cut;
  const bool whole_ok = Reassemble(stream, stream.size() + 1, whole);
  const bool cut_ok = Reassemble(stream, static_cast<size_t>(data[0] % 16) + 1, cut);
  if (whole_ok && cut_ok && whole != cut) __builtin_trap();
  if (whole_ok != cut_ok) __builtin_trap();
  return 0;
}
