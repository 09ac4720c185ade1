// The capture server's start information: its application name, software version and the MAC
// address that identifies it in the database.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tracer {

struct TStartInfo {
  std::string AppName;
  uint16_t VersionMajor = 0;
  uint16_t VersionMinor = 0;
  uint16_t VersionBuild = 0;
  std::string MAC;  // 12 upper-case hexadecimal digits
  bool Valid = false;

  // Reads the start-information payload; the MAC address is looked up for remote_address.
  // A payload of fewer than 6 bytes only clears Valid.
  void LoadFromPayload(std::span<const uint8_t> payload, std::string_view remote_address);
  std::string GetVersionText() const;  // "1.2 build 42"; empty when not valid
  std::string GetInfoText() const;     // AppName + " " + version text; empty when not valid
};

}  // namespace tracer
