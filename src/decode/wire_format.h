// The capture wire format, named once: frame types, system types and the 9-byte header
// (little-endian) in front of every payload. The service, tracer-decode, capture-sim and the
// capture-file reader all read and write frames through this header; it needs no library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tracer {

// Frame types (header octet 0).
inline constexpr uint8_t kFrameHeartbeat = 0;
inline constexpr uint8_t kFrameSignalling = 1;  // complete message, label shown
inline constexpr uint8_t kFrameShortForm =
    2;  // SS7: ISUP from the CIC on; ISDN: Q.931 without its discriminator
inline constexpr uint8_t kFrameNoLabel = 3;    // complete message, label not shown
inline constexpr uint8_t kFrameStartInfo = 5;  // start information of the capture server

// System types (header octet 6).
inline constexpr uint8_t kSystemSS7 = 1;   // payload: the MTP3 message from the SIO on
inline constexpr uint8_t kSystemISDN = 2;  // payload: PRI header and Q.931 message

// Header layout: type, direction, milliseconds (4), system type, channel (2).
inline constexpr std::size_t kFrameTypeOffset = 0;
inline constexpr std::size_t kFrameDirectionOffset = 1;
inline constexpr std::size_t kFrameMillisecondsOffset = 2;
inline constexpr std::size_t kFrameSystemTypeOffset = 6;
inline constexpr std::size_t kFrameChannelOffset = 7;
inline constexpr std::size_t kFrameHeaderSize = 9;

constexpr bool IsSignallingFrame(uint8_t type) {
  return type >= kFrameSignalling && type <= kFrameNoLabel;
}

struct TFrameHeader {
  uint8_t SignalType = 0;  // frame type
  uint8_t Direction = 0;
  int32_t Milliseconds = 0;
  uint8_t SystemType = 0;
  uint16_t Channel = 0;
};

// False (and nothing read) when the frame is shorter than its header.
inline bool ReadFrameHeader(std::span<const uint8_t> frame, TFrameHeader& header) {
  if (frame.size() < kFrameHeaderSize) return false;
  const auto* ms = frame.data() + kFrameMillisecondsOffset;
  header.SignalType = frame[kFrameTypeOffset];
  header.Direction = frame[kFrameDirectionOffset];
  header.Milliseconds = static_cast<int32_t>(uint32_t{ms[0]} | uint32_t{ms[1]} << 8 |
                                             uint32_t{ms[2]} << 16 | uint32_t{ms[3]} << 24);
  header.SystemType = frame[kFrameSystemTypeOffset];
  header.Channel =
      static_cast<uint16_t>(frame[kFrameChannelOffset] | frame[kFrameChannelOffset + 1] << 8);
  return true;
}

// A frame taken apart: its header read, its payload the octets after the header (borrowed).
struct TFrameView {
  TFrameHeader Header;
  std::span<const uint8_t> Payload;
};

// The header and payload of a frame; none when the frame is shorter than its header.
inline std::optional<TFrameView> ParseFrame(std::span<const uint8_t> frame) {
  TFrameView view;
  if (!ReadFrameHeader(frame, view.Header)) return std::nullopt;
  view.Payload = frame.subspan(kFrameHeaderSize);
  return view;
}

// Appends the header and then the payload to out.
inline void AppendFrame(std::vector<uint8_t>& out, const TFrameHeader& header,
                        std::span<const uint8_t> payload) {
  const auto ms = static_cast<uint32_t>(header.Milliseconds);
  out.reserve(out.size() + kFrameHeaderSize + payload.size());
  out.push_back(header.SignalType);
  out.push_back(header.Direction);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(ms >> shift));
  out.push_back(header.SystemType);
  out.push_back(static_cast<uint8_t>(header.Channel));
  out.push_back(static_cast<uint8_t>(header.Channel >> 8));
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace tracer
