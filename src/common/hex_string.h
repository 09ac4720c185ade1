// A byte string that converts to and from hexadecimal text ("C5 00 0A " spaced, "C5000A" packed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tracer {

// Hex text of bytes: two upper-case digits per byte, each followed by a blank when spaced.
std::string HexText(std::span<const uint8_t> bytes, bool spaced);
void AppendHexText(std::string& out, std::span<const uint8_t> bytes, bool spaced);
// The octets of packed hex text ("C5000A", either case) into out (reused); false, with out
// unspecified, for an odd length or a character that is not a hexadecimal digit.
bool PackedHexOctets(std::string_view hex, std::vector<uint8_t>& out);

class THexString {
 public:
  explicit THexString(bool spaced = false) : Spaced(spaced) {}

  std::string Data;  // the bytes, one per character
  bool Spaced;

  int Count() const { return static_cast<int>(Data.size()); }
  void SetCount(int count) { Data.resize(count < 0 ? 0 : static_cast<size_t>(count)); }
  uint8_t Bytes(int index) const { return static_cast<uint8_t>(Data[static_cast<size_t>(index)]); }
  void SetBytes(int index, uint8_t value) {
    Data[static_cast<size_t>(index)] = static_cast<char>(value);
  }
  void SetBuffer(const void* buffer, size_t length);
  void WriteToStream(std::ostream& stream) const;
  std::span<const uint8_t> AsBytes() const {
    return {reinterpret_cast<const uint8_t*>(Data.data()), Data.size()};
  }

  std::string Text() const;
  // Parses hex text; throws EConvertError on a word or pair that is not hexadecimal.
  void SetText(std::string_view text);
  std::string TextRange(int start, int count) const;
};

}  // namespace tracer
