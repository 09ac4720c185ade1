/*
 * Implements the non-template half of the parameter model: literal look-ups, hexadecimal helpers
 * and the mapping of listed octets onto value octets. ResolveOctets walks the octet list and the
 * value together; the field templates read and write bits through the layout it returns.
 * MarkGroupEnds sets the extension bits that ResolveOctets later reads to find the groups. A
 * layout describes the value only as it was when resolved.
 */
#include "model/param_model.h"

#include "common/ascii_case.h"
#include "common/bit_field.h"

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
  // The early return above guarantees at least one octet of text here, so pop_back never meets an
  // empty string.
  if (!trailingBlank) text.pop_back();
  return text;
}

std::string UpperAscii(std::string_view text) {
  return AsciiUpper(text);
}

uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(StrToInt(std::string("$") + c));  // throws the conversion error
}

// For the rules Always, Extension, Always and the octets 80 90, the first octet closes its group,
// so At becomes 0, -1, 1 and Tail 2.
OctetLayout ResolveOctets(const std::vector<OctetSpec>& octets, std::string_view data) {
  OctetLayout layout;
  layout.Grouped = true;
  layout.Count = static_cast<int>(std::min<size_t>(octets.size(), kMaxListedOctets));
  const int size = static_cast<int>(data.size());
  auto octet = [&](int index) { return static_cast<uint8_t>(data[static_cast<size_t>(index)]); };
  int pos = 0;
  bool open = false;  // the last octet read has bit 8 0: its group goes on
  for (int i = 0; i < layout.Count; ++i) {
    const OctetSpec& octet_rule = octets[static_cast<size_t>(i)];
    auto& at = layout.At[static_cast<size_t>(i)];
    at = -1;
    if (octet_rule.Rule == OctetRule::Extension) {
      if (i > 0 && layout.At[static_cast<size_t>(i - 1)] >= 0 && open && pos < size) {
        at = static_cast<int16_t>(pos);
        open = (octet(pos++) & 0x80) == 0;
      }
      continue;
    }
    if (open) {  // octets of the group before that the list does not name
      while (pos < size && (octet(pos) & 0x80) == 0) ++pos;
      if (pos < size) ++pos;
      open = false;
    }
    if (pos >= size) continue;
    if (octet_rule.Rule == OctetRule::Condition) {
      // The condition may sit in the candidate octet itself, which is then tested at pos before
      // being consumed. A condition in a later listed octet cannot be resolved yet and counts as
      // not met; pos stays put for the next rule.
      const int listed = octet_rule.ConditionBit / 8;
      const int where = listed == i  ? pos
                        : listed < i ? layout.At[static_cast<size_t>(listed)]
                                     : -1;
      if (where < 0 ||
          GetBitField(octet(where), octet_rule.ConditionBit % 8,
                      static_cast<int>(octet_rule.ConditionLength)) != octet_rule.ConditionValue)
        continue;
    }
    at = static_cast<int16_t>(pos);
    open = (octet(pos++) & 0x80) == 0;
  }
  layout.Tail = pos;
  return layout;
}

void MarkGroupEnds(const std::vector<OctetSpec>& octets, std::string& data) {
  for (size_t i = 0; i < octets.size() && i < data.size(); ++i) {
    const bool extended = i + 1 < octets.size() && octets[i + 1].Rule == OctetRule::Extension;
    // Here i is both list index and value index, which holds only while every listed octet is
    // present.
    data[i] = static_cast<char>(extended ? data[i] & 0x7F : data[i] | 0x80);
  }
}

}  // namespace detail

}  // namespace tracer::model
