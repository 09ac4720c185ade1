// The link's receive ring: received units stored as entries of a 16-bit little-endian length
// (counting its own two bytes) followed by the data, wrapping at the end of the buffer. Used when
// no receive handler is assigned.
#pragma once

#include <cstdint>
#include <mutex>
#include <semaphore>
#include <span>
#include <vector>

#include "link/manual_reset_event.h"

namespace tracer {

class TReceiveRing {
 public:
  static constexpr uint32_t kMaxEntries = 1048576;

  explicit TReceiveRing(uint32_t capacity);

  // Stores one entry; false when it does not fit (the ring is full or the entry is longer than a
  // 16-bit length can describe). Releases the semaphore by one per stored entry and sets the data
  // event when the ring was empty before.
  bool Store(std::span<const uint8_t> data);
  // Takes the oldest entry's data out of the ring; false when the ring is empty. A consumer
  // acquires the semaphore once per entry before taking it.
  bool Take(std::vector<uint8_t>& data);

  uint32_t Capacity() const { return static_cast<uint32_t>(buffer_.size()); }
  uint32_t ReadPosition() const;
  uint32_t WritePosition() const;
  // The raw ring bytes (for inspection).
  std::vector<uint8_t> Snapshot() const;
  std::counting_semaphore<kMaxEntries>& Semaphore() { return entries_; }
  TManualResetEvent& DataEvent() { return data_event_; }

 private:
  uint32_t FreeSpace() const;
  void Put(uint32_t& pos, std::span<const uint8_t> bytes);
  void Get(uint32_t& pos, std::span<uint8_t> bytes) const;

  mutable std::mutex mutex_;
  std::vector<uint8_t> buffer_;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  std::counting_semaphore<kMaxEntries> entries_{0};
  TManualResetEvent data_event_;
};

}  // namespace tracer
