/*
 * Bounds each copy by what Remaining() reports, so a position beyond the end yields zero octets
 * and no underflow.
 */
#include "model/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace tracer {

size_t TByteStream::Read(void* buffer, size_t count) {
  const size_t n = std::min(count, Remaining());
  if (n > 0) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return n;
}

bool TByteStream::ReadByte(uint8_t& value) {
  if (pos_ >= size_) return false;
  value = data_[pos_++];
  return true;
}

}  // namespace tracer
