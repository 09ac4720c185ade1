/*
 * Converts text to 32-bit integers without locale or exceptions at the core: TryStrToInt does the
 * parsing, and StrToInt and StrToIntDef only differ in how they answer its failure, by throwing or
 * by a default. FixedDigitsAt is separate and reads unsigned decimal fields at a fixed position.
 */
#include "common/int_conv.h"

namespace tracer {

namespace {
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The sign comes before the base prefix, so "-$10" is -16. value is written only on success.
bool TryStrToInt(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i]);
    // DigitValue knows hexadecimal letters too, so the base check is what rejects "1A" as decimal.
    if (d < 0 || d >= base) return false;
    magnitude = magnitude * base + d;
    // Checked after each digit, which keeps the 64-bit magnitude from ever wrapping on long input.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (base == 16) {
    // Hexadecimal text may spell any 32-bit pattern ($FFFFFFFF is -1).
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  // The negative range is one larger: -2147483648 passes, 2147483648 does not.
  if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                   : static_cast<int32_t>(magnitude);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : def;
}

bool FixedDigitsAt(std::string_view text, size_t at, size_t count, int& value) {
  // Testing at first keeps the unsigned subtraction from wrapping.
  if (at > text.size() || count > text.size() - at) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace tracer
