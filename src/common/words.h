// Word splitting over a set of delimiter characters. Word numbers and positions are 1-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tracer {

// A set of 8-bit characters. Constant-initialised, so sets defined at namespace scope are ready
// before any other static initialiser runs.
class CharSet {
 public:
  constexpr CharSet() = default;
  constexpr void set(unsigned char c) { bits_[c >> 6] |= uint64_t{1} << (c & 63); }
  constexpr bool test(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }
  constexpr bool operator[](unsigned char c) const { return test(c); }

 private:
  uint64_t bits_[4] = {};
};

constexpr CharSet MakeCharSet(std::string_view chars) {
  CharSet set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

// Control characters, blank and " ' ( ) , . / : ; [ \ ] ` { }
inline constexpr CharSet DefaultWordDelimiters = [] {
  CharSet set = MakeCharSet(" \"'(),./:;[\\]`{}");
  for (int c = 0; c < 32; ++c) set.set(static_cast<unsigned char>(c));
  return set;
}();

inline bool InSet(const CharSet& set, char c) {
  return set.test(static_cast<unsigned char>(c));
}

int CountWords(std::string_view text, const CharSet& delimiters);
int WordStart(int n, std::string_view text, const CharSet& delimiters);
std::string GetWord(int n, std::string_view text, const CharSet& delimiters);

}  // namespace tracer
