// Network-order reading for the capture layers, through the one bounds-checked byte cursor: every
// read either delivers all its octets or fails and leaves nothing half-read to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "model/byte_stream.h"

namespace tracer::pcapin {

class TNetCursor {
 public:
  explicit TNetCursor(std::span<const uint8_t> bytes) : stream_(bytes) {}

  size_t Remaining() const { return stream_.Remaining(); }
  size_t Position() const { return stream_.Position(); }

  bool Skip(size_t count) {
    if (Remaining() < count) return false;
    stream_.Skip(count);
    return true;
  }
  bool U8(uint8_t& value) { return stream_.ReadByte(value); }
  bool U16(uint16_t& value) {
    uint8_t b[2];
    if (Remaining() < 2 || stream_.Read(b, 2) != 2) return false;
    value = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
  }
  bool U32(uint32_t& value) {
    uint8_t b[4];
    if (Remaining() < 4 || stream_.Read(b, 4) != 4) return false;
    value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return true;
  }
  // The next count octets, borrowed from the packet.
  bool Take(size_t count, std::span<const uint8_t>& bytes) {
    if (Remaining() < count) return false;
    bytes = stream_.Bytes().subspan(stream_.Position(), count);
    stream_.Skip(count);
    return true;
  }
  // Everything from the position on; the cursor is then at the end.
  std::span<const uint8_t> Rest() {
    std::span<const uint8_t> bytes;
    Take(Remaining(), bytes);
    return bytes;
  }

 private:
  TByteStream stream_;
};

}  // namespace tracer::pcapin
