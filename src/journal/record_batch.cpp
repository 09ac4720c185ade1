/*
 * Lays frames out in memory as journal records, header first, and keeps the end offset of each so
 * that a single record can be found in the buffer.
 */
#include "journal/record_batch.h"

#include <chrono>

#include "journal/segment_record.h"

namespace tracer::journal {

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool RecordBatch::Add(std::span<const uint8_t> frame, int64_t appended_ms) {
  if (frame.size() > kMaxFrameBytes) return false;
  const RecordHeader header{static_cast<uint32_t>(frame.size()), RecordCrc(appended_ms, frame),
                            appended_ms};
  uint8_t head[kRecordHeaderSize];
  EncodeHeader(header, head);
  bytes_.insert(bytes_.end(), head, head + kRecordHeaderSize);
  bytes_.insert(bytes_.end(), frame.begin(), frame.end());
  // Taken once header and payload are in: frames of 10 and 5 bytes give ends 26 and 47.
  ends_.push_back(bytes_.size());
  return true;
}

void RecordBatch::Clear() {
  bytes_.clear();  // the capacity stays for the next batch
  ends_.clear();
}

}  // namespace tracer::journal
