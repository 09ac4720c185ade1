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

size_t TByteStream::Write(const void* buffer, size_t count) {
  if (!Writable()) return 0;
  if (count == 0) return 0;
  const size_t end = pos_ + count;
  if (end > owned_.size()) owned_.resize(end);  // a gap before pos_ stays zero
  std::memcpy(owned_.data() + pos_, buffer, count);
  data_ = owned_.data();
  size_ = owned_.size();
  pos_ = end;
  return count;
}

}  // namespace tracer
