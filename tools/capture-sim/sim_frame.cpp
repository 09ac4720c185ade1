// Frame header and the two control frames.
#include "sim_frame.h"

#include <algorithm>

namespace tracer::sim {

// Builds complete frames in a buffer reserved at its exact size, with AppendFrame writing header
// and payload. The two control frames go through it as well, carrying their frame type and the
// caller's milliseconds in the header.
std::vector<uint8_t> BuildFrame(const TFrameHeader& header, std::span<const uint8_t> payload) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kFrameHeaderSize + payload.size());
  AppendFrame(bytes, header, payload);
  return bytes;
}

TSimFrame HeartbeatFrame(uint32_t milliseconds) {
  return {BuildFrame({kFrameHeartbeat, 0, static_cast<int32_t>(milliseconds), 0, 0}, {}),
          kHeartbeatName};
}

TSimFrame StartInfoFrame(uint32_t milliseconds, const uint16_t version[3],
                         const std::string& app_name) {
  std::vector<uint8_t> payload;
  for (int i = 0; i < 3; ++i) {
    // Low octet first: 258 is sent as 02 01.
    payload.push_back(static_cast<uint8_t>(version[i]));
    payload.push_back(static_cast<uint8_t>(version[i] >> 8));
  }
  // The length field is one octet, so a 300-character name is cut to 255; the same value limits
  // the copy below, keeping both in step.
  const auto length = std::min<std::size_t>(app_name.size(), 255);
  payload.push_back(static_cast<uint8_t>(length));
  payload.insert(payload.end(), app_name.begin(),
                 app_name.begin() + static_cast<std::ptrdiff_t>(length));
  return {BuildFrame({kFrameStartInfo, 0, static_cast<int32_t>(milliseconds), 0, 0}, payload),
          kStartInfoName};
}

}  // namespace tracer::sim
