// Member definitions of the parameter and field model templates (included by param_model.h).
#pragma once

#include <algorithm>
#include <cstdio>

#include "common/bit_field.h"
#include "common/hex_string.h"
#include "common/int_conv.h"

namespace tracer::model {

namespace detail {

// Hexadecimal text of the octets from index from to the end. A negative start counts as 0, and a
// start at or past the end gives an empty text.
std::string HexRange(const std::string& data, int from, bool trailingBlank);
std::string UpperAscii(std::string_view text);
// Value of one hexadecimal digit character; throws EConvertError like the integer conversion.
uint8_t HexDigitValue(char c);

// The value index of a full-layout octet: itself without an octet list, -1 when absent.
inline int ValueOctet(const OctetLayout& layout, int octet) {
  if (!layout.Grouped) return octet;
  // With an octet list, a field whose octet lies outside the list is treated like one whose octet
  // is absent.
  return octet >= 0 && octet < layout.Count ? layout.At[static_cast<size_t>(octet)] : -1;
}

// Resolves the octet list over the value octets.
OctetLayout ResolveOctets(const std::vector<OctetSpec>& octets, std::string_view data);
// Sets bit 8 of every listed octet of a full-layout value: 0 where an extension octet follows.
void MarkGroupEnds(const std::vector<OctetSpec>& octets, std::string& data);

}  // namespace detail

// ---- field ---------------------------------------------------------------------------------

template <class Traits>
const FieldSpec& BasicParamField<Traits>::Spec() const {
  // The index is not checked. The reference belongs to the shape now in effect, so do not hold it
  // across a call that may change the shape.
  return parameter_->Shape().Fields[static_cast<size_t>(index_)];
}

template <class Traits>
FieldSpec& BasicParamField<Traits>::Mutable() {
  // Going through MutableShape keeps the change private to this parameter; copies that shared the
  // shape keep the old definition.
  return parameter_->MutableShape().Fields[static_cast<size_t>(index_)];
}

template <class Traits>
uint32_t BasicParamField<Traits>::GetValue(const OctetLayout& layout) const {
  const FieldSpec& definition = Spec();
  if (definition.Kind == fkAppendix) return 0;
  // A negative bit would address an octet before the value: it reads as 0.
  if (definition.Bit < 0) return 0;
  // Bit counts over the full layout: bit 10 is bit 2 of listed octet 1, wherever that octet lies
  // in the value. Only this one octet is handed on, so a field cannot reach into the next one.
  const int octet = detail::ValueOctet(layout, definition.Bit / 8);
  if (octet < 0 || octet >= parameter_->GetDataLength()) return 0;
  return GetBitField(parameter_->Octet(octet), definition.Bit % 8,
                     static_cast<int>(definition.Length & 0xFF));
}

template <class Traits>
bool BasicParamField<Traits>::Present(const OctetLayout& layout) const {
  if (!layout.Grouped) return true;
  const FieldSpec& definition = Spec();
  // Kinds above fkBit (appendix, digits, ASCII) live in the tail, so they are present when at
  // least one octet follows the listed ones; their Bit plays no part.
  if (definition.Kind > fkBit) return layout.Tail < parameter_->GetDataLength();
  return definition.Bit >= 0 && detail::ValueOctet(layout, definition.Bit / 8) >= 0;
}

template <class Traits>
void BasicParamField<Traits>::SetValue(int32_t value) {
  const FieldSpec& definition = Spec();
  if (definition.Kind == fkAppendix || definition.Bit < 0) return;
  const int octet = detail::ValueOctet(parameter_->Layout(), definition.Bit / 8);
  // A write to an absent octet is dropped without an error; it never inserts the octet or
  // lengthens the value.
  if (octet < 0 || octet >= parameter_->GetDataLength()) return;
  uint32_t word = parameter_->Octet(octet);
  SetBitField(word, definition.Bit % 8, static_cast<int>(definition.Length & 0xFF),
              static_cast<uint32_t>(value));
  // Only the low eight bits go back, so the neighbouring octets stay untouched.
  parameter_->Data[static_cast<size_t>(octet)] = static_cast<char>(word & 0xFF);
}

template <class Traits>
std::string BasicParamField<Traits>::GetText(const OctetLayout& layout) const {
  switch (Kind()) {
    case fkInteger:
      return std::to_string(GetValue(layout));
    case fkEnum:
      return Literals().ValueToText(static_cast<int32_t>(GetValue(layout)));
    case fkBit:
      return GetValue(layout) != 0 ? "True" : "False";
    case fkAppendix:
      return detail::HexRange(parameter_->Data, layout.Tail, false);
    case fkDigits:
      return GetDigits(layout);
    case fkAscii:
      if constexpr (Traits::kHasAscii) {
        const std::string& data = parameter_->Data;
        // The tail may start past the end of the data, since without an octet list it starts at
        // Size even when fewer octets are there; the text is then empty.
        const size_t from = static_cast<size_t>(std::max(layout.Tail, 0));
        return from < data.size() ? data.substr(from) : std::string();
      }
      return {};
    default:
      return {};
  }
}

template <class Traits>
void BasicParamField<Traits>::SetText(std::string_view text) {
  switch (Kind()) {
    case fkInteger:
      // The conversion throws before SetValue runs, so a bad text leaves the value as it was.
      SetValue(StrToInt(text));
      break;
    case fkEnum:
      // A text that matches no literal writes 0, the same as a literal whose value is 0.
      SetValue(Literals().TextToValue(text));
      break;
    case fkBit: {
      const std::string upper = detail::UpperAscii(text);
      // TRUE in any letter case or 1 sets the bit; any other text, the empty one included, clears
      // it.
      SetValue(upper == "TRUE" || upper == "1" ? 1 : 0);
      break;
    }
    case fkDigits:
      SetDigits(text);
      break;
    default:  // APPENDIX and ASCII defaults do not touch the value
      break;
  }
}

template <class Traits>
std::string BasicParamField<Traits>::GetHexText() const {
  switch (Kind()) {
    case fkInteger:
    case fkEnum: {
      char buffer[16];
      // The precision pads to at least two digits, so 5 gives 05.
      std::snprintf(buffer, sizeof buffer, "%.2X", GetValue());
      return buffer;
    }
    case fkAppendix:
    case fkDigits:
      // Digits appear here as raw octets, including any filler half, whereas GetDigits puts the
      // low half first and drops the filler.
      return detail::HexRange(parameter_->Data, parameter_->Layout().Tail, false);
    case fkAscii:
      if constexpr (Traits::kHasAscii) return GetText();
      return {};
    default:
      return {};
  }
}

template <class Traits>
std::string BasicParamField<Traits>::GetDigits(const OctetLayout& layout) const {
  const Param& p = *parameter_;
  bool odd = false;
  // The odd bit is located through the layout too, so it is found even when absent octets shift
  // its octet. A negative OddBit, or an absent octet, leaves the count even.
  const int oddOctet = p.OddBit >= 0 ? detail::ValueOctet(layout, p.OddBit / 8) : -1;
  if (oddOctet >= 0 && oddOctet < p.GetDataLength())
    odd = (p.Octet(oddOctet) >> (p.OddBit % 8)) & 1;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  const int from = std::max(layout.Tail, 0);
  if (from < p.GetDataLength()) digits.reserve(static_cast<size_t>(p.GetDataLength() - from) * 2);
  for (int i = from; i < p.GetDataLength(); ++i) {
    // The low half holds the earlier digit: the octets 21 03 give 1230, and with the odd bit set
    // the final 0 is removed, leaving 123.
    digits.push_back(kHex[p.Octet(i) & 0x0F]);
    digits.push_back(kHex[p.Octet(i) >> 4]);
  }
  if (odd && !digits.empty()) digits.pop_back();
  return digits;
}

template <class Traits>
void BasicParamField<Traits>::SetDigits(std::string_view digits) {
  Param& p = *parameter_;
  const OctetLayout layout = p.Layout();
  const int n = static_cast<int>(digits.size());
  const int oddOctet = p.OddBit >= 0 ? detail::ValueOctet(layout, p.OddBit / 8) : -1;
  if (oddOctet >= 0 && oddOctet < p.GetDataLength()) {
    uint32_t word = p.Octet(oddOctet);
    // Stores the parity of the digit count, which lets GetDigits tell a filler 0 from a real last
    // digit.
    SetBitField(word, p.OddBit % 8, 1, static_cast<uint32_t>(n % 2));
    p.Data[static_cast<size_t>(oddOctet)] = static_cast<char>(word & 0xFF);
  }
  std::string extended(digits);
  // The extra 0 fills the high half of the last octet when the count is odd: 123 becomes 1230 and
  // is stored as 21 03. With an even count it is never read.
  extended.push_back('0');
  const int size = std::max(layout.Tail, 0);
  const int octets = (n + 1) / 2;
  // Everything from the tail on is replaced: the value shrinks or grows to fit the new digits,
  // while the octets before the tail keep their place.
  p.SetDataLength(size + octets);
  for (int i = 0; i < octets; ++i) {
    const uint8_t low = detail::HexDigitValue(extended[static_cast<size_t>(2 * i)]);
    const uint8_t high = detail::HexDigitValue(extended[static_cast<size_t>(2 * i + 1)]);
    p.Data[static_cast<size_t>(size + i)] = static_cast<char>(low | (high << 4));
  }
}

template <class Traits>
void BasicParamField<Traits>::Assign(const BasicParamField& source) {
  if (source.parameter_ == parameter_ && source.index_ == index_) return;
  // The copy is taken first because the source may belong to the same parameter, whose shape
  // Mutable() may replace.
  FieldSpec copy = source.Spec();
  Mutable() = std::move(copy);
}

template <class Traits>
void BasicParamField<Traits>::Destroy() {
  // Later fields move down by one, so a handle with index 5 then shows what was field 6. This
  // handle becomes empty and tests false.
  if (parameter_ != nullptr) parameter_->Fields.Delete(index_);
  parameter_ = nullptr;
}

// ---- field collection ----------------------------------------------------------------------

template <class Traits>
int BasicParamFieldCollection<Traits>::Count() const {
  return static_cast<int>(Parameter->Shape().Fields.size());
}

template <class Traits>
typename BasicParamFieldCollection<Traits>::Field BasicParamFieldCollection<Traits>::Add() {
  auto& fields = Parameter->MutableShape().Fields;
  fields.emplace_back();
  // The handle carries an index, not an address, so it survives growth of the vector and cloning
  // of the shape.
  return Field(Parameter, static_cast<int>(fields.size()) - 1);
}

template <class Traits>
void BasicParamFieldCollection<Traits>::Delete(int index) {
  auto& fields = Parameter->MutableShape().Fields;
  if (index >= 0 && index < static_cast<int>(fields.size())) fields.erase(fields.begin() + index);
}

template <class Traits>
void BasicParamFieldCollection<Traits>::Clear() {
  // The check spares a parameter without fields from cloning a shared shape just to empty it.
  if (Count() > 0) Parameter->MutableShape().Fields.clear();
}

template <class Traits>
std::string BasicParamFieldCollection<Traits>::GetDisplayText() const {
  std::string text = "{ ";
  for (int i = 0; i < Count(); ++i) text += GetField(i).GetDisplayText() + "; ";
  // With fields this cuts the last separator, so one field gives { A = 1 }. Without fields it cuts
  // the opening brace and blank as well, and the result stays empty.
  text.erase(text.size() - 2);
  if (!text.empty()) text += " }";
  return text;
}

template <class Traits>
void BasicParamFieldCollection<Traits>::Assign(const BasicParamFieldCollection& source) {
  if (&source == this) return;
  // Only the field definitions are taken over; name, caption, octet list and value of this
  // parameter stay.
  std::vector<FieldSpec> copy = source.Parameter->Shape().Fields;
  Parameter->MutableShape().Fields = std::move(copy);
}

// ---- parameter -----------------------------------------------------------------------------

template <class Traits>
BasicParameter<Traits>::BasicParameter(BasicParameter&& other) noexcept
    : TCkCollectionItem(other),
      Code(other.Code),
      Size(other.Size),
      Present(other.Present),
      OddBit(other.OddBit),
      Data(std::move(other.Data)),
      Fields(this),
      kind_(other.kind_),
      mandatory_(other.mandatory_),
      shape_(std::move(other.shape_)),
      view_(other.view_),
      borrowed_(other.borrowed_) {}

template <class Traits>
ParameterShape& BasicParameter<Traits>::MutableShape() {
  // A null shape_ means the shape is borrowed or empty, and a count above 1 means a copy shares
  // it; neither may be changed in place. The clone is made from view_, which shows the right
  // source in each case. References taken earlier, such as from Name(), do not follow to the
  // clone.
  if (!shape_ || shape_.use_count() > 1) {
    shape_ = std::make_shared<ParameterShape>(*view_);
    view_ = shape_.get();
    borrowed_ = false;
  }
  return *shape_;
}

template <class Traits>
const std::string& BasicParameter<Traits>::Name() const {
  return Shape().Name;
}

template <class Traits>
const std::string& BasicParameter<Traits>::Caption() const {
  return Shape().Caption;
}

template <class Traits>
OctetLayout BasicParameter<Traits>::Layout() const {
  const ParameterShape& shape = Shape();
  if (shape.Octets.empty()) {
    OctetLayout layout;
    // Grouped stays false and At unfilled; ValueOctet tests Grouped before it would look at At.
    layout.Tail = Size;
    return layout;
  }
  // The list is resolved anew on each call, so a caller reading several fields can resolve once
  // and pass the layout on, as long as Data does not change meanwhile.
  return detail::ResolveOctets(shape.Octets, Data);
}

template <class Traits>
std::string BasicParameter<Traits>::GetKindName() const {
  switch (kind_) {
    case pkFixed:
      return "Fixed";
    case pkVariable:
      return "Variable";
    case pkNumber:
      return "Number";
    default:
      return {};
  }
}

template <class Traits>
void BasicParameter<Traits>::LoadFromStream(TByteStream& stream) {
  size_t length;
  if (HasLengthOctet()) {
    uint8_t octet = 0;  // a value whose length octet is cut off is empty
    stream.ReadByte(octet);
    length = octet;
  } else {
    // Without a length octet the catalogue's Size gives the length, cut to its low eight bits.
    length = static_cast<uint32_t>(Size) & 0xFF;
  }
  SetDataLength(static_cast<int>(length));
  if (length > 0) stream.Read(Data.data(), length);
  Present = true;
}

template <class Traits>
void BasicParameter<Traits>::SetHexText(std::string_view text) {
  THexString hex(true);
  hex.SetText(text);
  // A text with fewer octets than Size is dropped in favour of the defaults. A longer one is kept
  // whole, the surplus becoming tail octets when there is no octet list.
  if (hex.Count() < Size) {
    SetDefaults();
  } else {
    Data = std::move(hex.Data);
  }
}

template <class Traits>
std::string BasicParameter<Traits>::GetHexText() const {
  return detail::HexRange(Data, 0, true);
}

template <class Traits>
void BasicParameter<Traits>::SetDefaults() {
  SetDataLength(Size);
  // This must come before the fields are set, since SetValue finds its octet through these bits.
  // With two Always octets left at zero, the first group would never close and the second octet
  // would count as absent.
  if (!Shape().Octets.empty()) detail::MarkGroupEnds(Shape().Octets, Data);
  // Definition order matters: a field in a Condition octet gets its default only if the condition
  // holds by then.
  for (int i = 0; i < Fields.Count(); ++i) {
    Field field = Fields.GetField(i);
    field.SetText(field.Default());
  }
}

template <class Traits>
void BasicParameter<Traits>::AssignFrom(const BasicParameter& source, bool borrowShape) {
  if (&source == this) return;
  Code = source.Code;
  // The kind goes first because SetKind and KindAssigned call into the derived class; whatever
  // they do to Present, OddBit, Size or Data is overwritten by the source's values below.
  SetKind(source.kind_);
  KindAssigned();
  Present = source.Present;
  OddBit = source.OddBit;
  Size = source.Size;
  Data = source.Data;
  Enabled = source.Enabled;
  // Name, caption and fields: shared until one side changes them. A borrowed shape is only
  // borrowed again where the caller keeps it alive; otherwise the copy gets its own.
  if (source.borrowed_ && !borrowShape) {
    shape_ = std::make_shared<ParameterShape>(*source.view_);
    view_ = shape_.get();
    borrowed_ = false;
  } else if (source.borrowed_) {
    shape_.reset();
    // Only a pointer is copied, with no reference count of its own. It holds because AssignItems
    // takes over the source list's bundle before adding parameters.
    view_ = source.view_;
    borrowed_ = true;
  } else {
    // Also reached with borrowShape set, when the source changed its shape after the freeze and so
    // owns a clone. A null shape_ here means the source has the empty shape.
    shape_ = source.shape_;
    view_ = shape_ ? shape_.get() : &detail::EmptyShape();
    borrowed_ = false;
  }
}

}  // namespace tracer::model
