// Receive ring entries: store, take, wrap-around.
#include "link/receive_ring.h"

#include <algorithm>
#include <cstring>

namespace tracer {

TReceiveRing::TReceiveRing(uint32_t capacity) : buffer_(capacity) {}

// Equal positions mean an empty ring, so the whole size is free. Otherwise, in a ring of 16 with
// read_ 12 and write_ 4, the gap of 8 up to read_ is free. The caller holds mutex_.
uint32_t TReceiveRing::FreeSpace() const {
  const auto size = static_cast<uint32_t>(buffer_.size());
  return write_ >= read_ ? size - (write_ - read_) : read_ - write_;
}

// Copies in two parts at the end of the buffer: 5 bytes at position 14 of 16 put 2 at the end and
// 3 at the start, and pos becomes 3. The space must have been checked before.
void TReceiveRing::Put(uint32_t& pos, std::span<const uint8_t> bytes) {
  const auto size = static_cast<uint32_t>(buffer_.size());
  const auto first = std::min<std::size_t>(bytes.size(), size - pos);
  std::memcpy(buffer_.data() + pos, bytes.data(), first);
  std::memcpy(buffer_.data(), bytes.data() + first, bytes.size() - first);
  pos = static_cast<uint32_t>((pos + bytes.size()) % size);
}

void TReceiveRing::Get(uint32_t& pos, std::span<uint8_t> bytes) const {
  const auto size = static_cast<uint32_t>(buffer_.size());
  const auto first = std::min<std::size_t>(bytes.size(), size - pos);
  std::memcpy(bytes.data(), buffer_.data() + pos, first);
  std::memcpy(bytes.data() + first, buffer_.data(), bytes.size() - first);
  pos = static_cast<uint32_t>((pos + bytes.size()) % size);
}

bool TReceiveRing::Store(std::span<const uint8_t> data) {
  const std::size_t length = data.size() + 2;
  {
    std::lock_guard lock(mutex_);
    // An entry that would fill the ring exactly is refused too: write_ would land on read_ and the
    // full ring would look empty.
    if (length > 0xFFFF || length >= buffer_.size() || length >= FreeSpace()) return false;
    const bool was_empty = read_ == write_;
    const uint8_t header[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    Put(write_, header);
    Put(write_, data);
    if (was_empty) data_event_.Set();
  }
  entries_.release();
  return true;
}

bool TReceiveRing::Take(std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  if (read_ == write_) return false;
  uint8_t header[2];
  Get(read_, header);
  const uint32_t length = header[0] | static_cast<uint32_t>(header[1]) << 8;
  // The stored length counts its header, so an entry of length 2 gives empty data.
  data.resize(length - 2);
  Get(read_, data);
  // Reset under the same lock as Set in Store, so the event cannot be cleared after a newer entry.
  if (read_ == write_) data_event_.Reset();
  return true;
}

uint32_t TReceiveRing::ReadPosition() const {
  std::lock_guard lock(mutex_);
  return read_;
}

uint32_t TReceiveRing::WritePosition() const {
  std::lock_guard lock(mutex_);
  return write_;
}

std::vector<uint8_t> TReceiveRing::Snapshot() const {
  std::lock_guard lock(mutex_);
  return buffer_;
}

}  // namespace tracer
