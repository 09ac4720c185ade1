// The layout of one frame in a journal segment: a 16-byte header (payload length, CRC-32 of the
// time and payload, wall-clock time of the append in milliseconds since the epoch, all
// little-endian) followed by the frame's bytes. A segment file is such records back to back; its
// name is the sequence number of its first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tracer::journal {

inline constexpr size_t kRecordHeaderSize = 16;
inline constexpr uint32_t kMaxFrameBytes = 1u << 20;  // the transport refuses larger frames

struct RecordHeader {
  uint32_t length = 0;
  uint32_t crc = 0;
  int64_t appended_ms = 0;
};

void EncodeHeader(const RecordHeader& header, uint8_t* out);
RecordHeader DecodeHeader(const uint8_t* in);
uint32_t RecordCrc(int64_t appended_ms, std::span<const uint8_t> payload);

// Length of the valid record at the start of `bytes` (header + payload), or nothing when the
// bytes hold no complete record with a matching checksum.
std::optional<size_t> ValidRecordAt(std::span<const uint8_t> bytes);

}  // namespace tracer::journal
