/*
 * Encodes, decodes and checks journal records. Integers are moved byte by byte, so the layout on
 * disk depends neither on the host's byte order nor on alignment.
 */
#include "journal/segment_record.h"

#include "journal/crc32.h"

namespace tracer::journal {

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void EncodeHeader(const RecordHeader& header, uint8_t* out) {
  PutU32(out, header.length);
  PutU32(out + 4, header.crc);
  const auto t = static_cast<uint64_t>(header.appended_ms);
  PutU32(out + 8, static_cast<uint32_t>(t));
  PutU32(out + 12, static_cast<uint32_t>(t >> 32));
}

RecordHeader DecodeHeader(const uint8_t* in) {
  RecordHeader h;
  h.length = GetU32(in);
  h.crc = GetU32(in + 4);
  h.appended_ms = static_cast<int64_t>(uint64_t{GetU32(in + 8)} | uint64_t{GetU32(in + 12)} << 32);
  return h;
}

uint32_t RecordCrc(int64_t appended_ms, std::span<const uint8_t> payload) {
  uint8_t t[8];
  for (int i = 0; i < 8; ++i)
    t[i] = static_cast<uint8_t>(static_cast<uint64_t>(appended_ms) >> (8 * i));
  // The checksum of the time goes into that of the payload, so an altered timestamp fails the
  // check just as an altered payload does.
  return Crc32(payload, Crc32(t));
}

std::optional<size_t> ValidRecordAt(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRecordHeaderSize) return std::nullopt;
  const RecordHeader h = DecodeHeader(bytes.data());
  // The size test above keeps this subtraction from wrapping. With 20 bytes and a length of 5,
  // only 4 payload bytes are there, so the record counts as torn.
  if (h.length > kMaxFrameBytes || bytes.size() - kRecordHeaderSize < h.length) return std::nullopt;
  if (RecordCrc(h.appended_ms, bytes.subspan(kRecordHeaderSize, h.length)) != h.crc)
    return std::nullopt;
  return kRecordHeaderSize + h.length;
}

}  // namespace tracer::journal
