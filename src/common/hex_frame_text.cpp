/*
 * Parses a line in one pass, holding the first digit of a pair until the second arrives. On
 * Invalid, the frame may already hold the octets read before the error, so it is usable only after
 * Frame.
 */
#include "common/hex_frame_text.h"

namespace tracer {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
}  // namespace

HexLineKind ParseHexFrameLine(std::string_view line, std::vector<uint8_t>& frame,
                              std::string& error) {
  size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  if (first == line.size() || line[first] == '#') return HexLineKind::Skip;
  // Reached only past the skip check: a blank or comment line leaves the previous contents in
  // place.
  frame.clear();
  // -1 means no pair is open; 0 would not do, being the value of the digit '0'.
  int high = -1;
  for (size_t i = first; i < line.size(); ++i) {
    const char c = line[i];
    if (IsBlank(c)) {
      // A single digit followed by a trailing blank ends here too, not at the odd-number check.
      if (high >= 0) {
        error = "hex digits must come in pairs";
        return HexLineKind::Invalid;
      }
      continue;
    }
    const int value = HexValue(c);
    if (value < 0) {
      error = std::string("not a hex digit: '") + c + "'";
      return HexLineKind::Invalid;
    }
    if (high < 0) {
      high = value;
    } else {
      frame.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) {
    error = "odd number of hex digits";
    return HexLineKind::Invalid;
  }
  return HexLineKind::Frame;
}

}  // namespace tracer
