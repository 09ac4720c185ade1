// Hex frame text (tracer-decode input, capture-sim replay files), line by line.
#include "common/hex_frame_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> frame;
  std::string error;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    frame.clear();
    error.clear();
    const tracer::HexLineKind kind = tracer::ParseHexFrameLine(line, frame, error);
    // A frame has at most one octet per two characters; an invalid line always says why.
    if (kind == tracer::HexLineKind::Frame && frame.size() * 2 > line.size()) __builtin_trap();
    if (kind == tracer::HexLineKind::Invalid && error.empty()) __builtin_trap();
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  }
  return 0;
}
