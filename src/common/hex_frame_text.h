// Capture frames written as hex text, one frame per line: digit pairs with or without blanks
// between them (a blank may not split a pair); blank lines and lines starting with '#' carry no
// frame. The format of tracer-decode's input and capture-sim's replay files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tracer {

enum class HexLineKind { Skip, Frame, Invalid };

// Skip for blank and comment lines; Frame with the octets in `frame`; Invalid with the reason in
// `error` ("not a hex digit: 'G'", "hex digits must come in pairs", "odd number of hex digits").
HexLineKind ParseHexFrameLine(std::string_view line, std::vector<uint8_t>& frame,
                              std::string& error);

}  // namespace tracer
