/*
 * Reads three version numbers and an optional length-prefixed name from a payload, then looks up
 * the MAC address. Valid ends up true only if that lookup gives one, and both text getters depend
 * on it.
 */
#include "capture/start_info.h"

#include <algorithm>

#include "platform/mac_address.h"

namespace tracer {

namespace {
uint16_t ReadU16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}
}  // namespace

void TStartInfo::LoadFromPayload(std::span<const uint8_t> payload,
                                 std::string_view remote_address) {
  // The other members keep what an earlier load left in them.
  if (payload.size() < 6) {
    Valid = false;
    return;
  }
  VersionMajor = ReadU16(payload, 0);
  VersionMinor = ReadU16(payload, 2);
  VersionBuild = ReadU16(payload, 4);
  if (payload.size() > 6) {
    // The length byte is capped by what follows it: in a 10-byte payload a length of 20 gives 3
    // characters.
    const size_t length = std::min<size_t>(payload[6], payload.size() - 7);
    AppName.assign(reinterpret_cast<const char*>(payload.data() + 7), length);
  } else {
    AppName = "switch";
  }
  MAC = GetMACAddress(remote_address, false);
  Valid = !MAC.empty();
}

std::string TStartInfo::GetVersionText() const {
  if (!Valid) return {};
  return std::to_string(VersionMajor) + "." + std::to_string(VersionMinor) + " build " +
         std::to_string(VersionBuild);
}

std::string TStartInfo::GetInfoText() const {
  return Valid ? AppName + " " + GetVersionText() : std::string();
}

}  // namespace tracer
