/*
 * Reads a line of hex text from left to right into octets and sorts out lines that carry no frame
 * before the output is touched.
 */
#include "hex_frames.h"

namespace tracer::decode_tool {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

LineKind ParseFrameLine(std::string_view line, std::vector<uint8_t>& frame) {
  size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  if (first == line.size() || line[first] == '#') return LineKind::Skip;
  // Skip leaves the caller's octets as they were; Invalid may leave the pairs read before the bad
  // one.
  frame.clear();
  size_t i = first;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    // A pair of digits; a blank may not split a pair.
    if (i + 1 >= line.size()) return LineKind::Invalid;
    const int high = HexValue(line[i]);
    const int low = HexValue(line[i + 1]);
    if (high < 0 || low < 0) return LineKind::Invalid;
    // The digits 4 and F give 4 << 4 | 15 = 0x4F.
    frame.push_back(static_cast<uint8_t>(high << 4 | low));
    i += 2;
  }
  return LineKind::Frame;
}

}  // namespace tracer::decode_tool
