// Integer conversion with the acceptance rules every settings and catalogue reader shares:
// optional leading blanks, an optional sign, then decimal digits or hexadecimal digits after
// "$", "0x" or "0X". Anything else (trailing characters, no digits, out of 32-bit range) is a
// conversion error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tracer {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToInt(std::string_view text);  // throws EConvertError
int32_t StrToIntDef(std::string_view text, int32_t def);

// Exactly `count` decimal digits of `text` from `at` (fixed-width fields such as the parts of a
// date); false when the text is shorter or one of them is not a digit.
bool FixedDigitsAt(std::string_view text, size_t at, size_t count, int& value);

}  // namespace tracer
