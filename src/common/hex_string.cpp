/*
 * Turns bytes into hexadecimal text and back. Both layouts are written by AppendHexText, while
 * reading has two paths: THexString::SetText converts through StrToInt and throws on bad digits,
 * and PackedHexOctets checks the digits itself and reports failure by its result. THexString keeps
 * raw bytes in Data, and its Spaced flag picks the layout in both directions, so it has to be set
 * before SetText or Text is called.
 */
#include "common/hex_string.h"

#include <algorithm>
#include <climits>

#include "common/int_conv.h"
#include "common/words.h"

namespace tracer {

void AppendHexText(std::string& out, std::span<const uint8_t> bytes, bool spaced) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.reserve(out.size() + bytes.size() * (spaced ? 3 : 2));
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
    if (spaced) out.push_back(' ');
  }
}

std::string HexText(std::span<const uint8_t> bytes, bool spaced) {
  std::string out;
  AppendHexText(out, bytes, spaced);
  return out;
}

void THexString::SetBuffer(const void* buffer, size_t length) {
  Data.assign(static_cast<const char*>(buffer), length);
}

void THexString::WriteToStream(std::ostream& stream) const {
  stream.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

std::string THexString::Text() const {
  return HexText(AsBytes(), Spaced);
}

// Clips the range to the bytes held: with 10 bytes, start 8 and count 5 give bytes 8 and 9, and
// start -2 with count 5 gives bytes 0 to 2.
std::string THexString::TextRange(int start, int count) const {
  if (count == INT_MAX) count = Count();
  const int first = std::max(start, 0);
  // Added in 64 bits, as start + count could overflow an int.
  const int64_t end = std::min<int64_t>(Count(), int64_t{start} + count);
  if (first >= end) return {};
  return HexText(AsBytes().subspan(static_cast<size_t>(first), static_cast<size_t>(end - first)),
                 Spaced);
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool PackedHexOctets(std::string_view hex, std::vector<uint8_t>& out) {
  out.clear();
  if (hex.size() % 2 != 0) return false;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    // The octets before the bad pair are already in out by now.
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

void THexString::SetText(std::string_view text) {
  if (Spaced) {
    const int words = CountWords(text, DefaultWordDelimiters);
    SetCount(words);
    for (int i = 0; i < words; ++i) {
      // Loop indexes count from 0 but word numbers from 1.
      const std::string word = GetWord(i + 1, text, DefaultWordDelimiters);
      Data[static_cast<size_t>(i)] = static_cast<char>(StrToInt("$" + word) & 0xFF);
    }
  } else {
    const int count = static_cast<int>(text.size() / 2);
    SetCount(count);
    for (int i = 0; i < count; ++i) {
      const std::string pair(text.substr(static_cast<size_t>(2 * i), 2));
      Data[static_cast<size_t>(i)] = static_cast<char>(StrToInt("$" + pair) & 0xFF);
    }
  }
}

}  // namespace tracer
