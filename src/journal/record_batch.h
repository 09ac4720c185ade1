// Frames gathered for one journal write, already in the segment record layout: each frame is
// copied once, behind its record header, into one buffer that FrameJournal::AppendBatch writes
// with a single call. The append time in each header is the time the frame was added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tracer::journal {

// The wall-clock time in milliseconds since the epoch, as the record headers hold it.
int64_t WallClockMs();

class RecordBatch {
 public:
  // Adds a frame stamped with `appended_ms`; false (nothing added) for a frame larger than any
  // record may be.
  bool Add(std::span<const uint8_t> frame, int64_t appended_ms = WallClockMs());
  void Clear();

  size_t Count() const { return ends_.size(); }
  bool Empty() const { return ends_.empty(); }
  // The records back to back, and where each one ends in them.
  std::span<const uint8_t> Bytes() const { return bytes_; }
  size_t EndOf(size_t record) const { return ends_[record]; }
  size_t StartOf(size_t record) const { return record == 0 ? 0 : ends_[record - 1]; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> ends_;
};

}  // namespace tracer::journal
