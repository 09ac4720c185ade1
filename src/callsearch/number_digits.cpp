// Number matching by trailing digits.
#include "callsearch/number_digits.h"

namespace tracer::callsearch {

// Reduces numbers to digit keys for suffix matching; zeros are dropped only until the first other
// digit, so "0300" gives "300".
std::string SearchDigits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (digits.empty() && c == '0') continue;
    digits.push_back(c);
  }
  return digits;
}

std::string ReversedDigits(std::string_view digits) {
  return std::string(digits.rbegin(), digits.rend());
}

std::vector<std::string> ShorterKeys(const std::string& reversed) {
  std::vector<std::string> keys;
  // "7654321" gives "7654", "76543" and "765432"; four digits or fewer give none.
  for (size_t n = kMinSearchDigits; n < reversed.size(); ++n) keys.push_back(reversed.substr(0, n));
  return keys;
}

}  // namespace tracer::callsearch
