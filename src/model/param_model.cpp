#include "model/param_model.h"

namespace tracer::model {

std::string TEnumLiterals::ValueToText(int32_t value) const {
  for (const TEnumLiteral& literal : items_) {
    if (literal.Value == value) return literal.Text;
  }
  return std::to_string(value);
}

int32_t TEnumLiterals::TextToValue(std::string_view text) const {
  for (const TEnumLiteral& literal : items_) {
    if (literal.Text == text) return literal.Value;
  }
  return 0;
}

namespace detail {

const ParameterShape& EmptyShape() {
  static const ParameterShape empty;
  return empty;
}

std::string HexRange(const std::string& data, int from, bool trailingBlank) {
  const size_t first = static_cast<size_t>(std::max(from, 0));
  if (first >= data.size()) return {};
  std::string text;
  AppendHexText(text,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()) + first,
                                         data.size() - first),
                true);
  if (!trailingBlank) text.pop_back();
  return text;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(StrToInt(std::string("$") + c));  // throws the conversion error
}

}  // namespace detail

}  // namespace tracer::model
