// Frames written as hex text, one frame per line: digit pairs with or without blanks between
// them; blank lines and lines starting with '#' carry no frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tracer::decode_tool {

enum class LineKind { Skip, Frame, Invalid };

// Skip for blank and comment lines, Frame with the octets, Invalid for anything else.
LineKind ParseFrameLine(std::string_view line, std::vector<uint8_t>& frame);

}  // namespace tracer::decode_tool
