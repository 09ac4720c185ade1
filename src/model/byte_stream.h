// The one byte cursor every decoder reads through. Over a borrowed frame it only reads: a read
// that runs past the end delivers the octets that exist and no error, and the position may be
// moved anywhere, also beyond the end, without ever touching memory outside the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tracer {

class TByteStream {
 public:
  explicit TByteStream(std::span<const uint8_t> frame) : data_(frame.data()), size_(frame.size()) {}

  TByteStream(const TByteStream&) = delete;
  TByteStream& operator=(const TByteStream&) = delete;

  size_t Size() const { return size_; }
  size_t Position() const { return pos_; }
  void SetPosition(size_t pos) { pos_ = pos; }
  void Skip(size_t count) { pos_ += count; }
  size_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool AtEnd() const { return pos_ >= size_; }

  // Copies up to count octets from the position on and moves past them; returns how many.
  size_t Read(void* buffer, size_t count);
  bool ReadByte(uint8_t& value);

  std::span<const uint8_t> Bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

}  // namespace tracer
