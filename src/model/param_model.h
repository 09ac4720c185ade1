// The catalogue-driven parameter and field model shared by the ISUP decoder and its Q.931 twin.
// A parameter holds its value octets; its fields say which bits or octets of the value mean what.
// The same classes serve as catalogue definitions and as the parameters of a decoded message.
//
// Copies are cheap: the descriptive part of a parameter (name, caption and the definitions of its
// fields with their literal tables) is an immutable shape shared by every copy and cloned only
// when a copy changes it. A decoded message therefore copies per parameter only the value octets
// and a few scalars, and never allocates per field. A field is a light handle (parameter, index).
//
// The two protocol flavours differ in a traits type: Traits::kHasAscii enables the ASCII field
// kind; the derived parameter classes decide whether a value carries a length octet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/byte_stream.h"

namespace tracer::model {

// Field kinds.
inline constexpr uint8_t fkInteger = 0;
inline constexpr uint8_t fkEnum = 1;
inline constexpr uint8_t fkBit = 2;
inline constexpr uint8_t fkAppendix = 3;
inline constexpr uint8_t fkDigits = 4;
inline constexpr uint8_t fkAscii = 5;  // Q.931 only

// Parameter kinds.
inline constexpr uint8_t pkNone = 0;
inline constexpr uint8_t pkFixed = 1;
inline constexpr uint8_t pkVariable = 2;
inline constexpr uint8_t pkNumber = 3;

// A collection item with an enable flag.
class TCkCollectionItem {
 public:
  bool Enabled = true;
};

struct TEnumLiteral {
  std::string Text;
  int32_t Value = 0;
};

// Literal texts of an enumerated field, in the order added; look-ups take the first match.
class TEnumLiterals {
 public:
  void Add(std::string text, int32_t value) { items_.push_back({std::move(text), value}); }
  int Count() const { return static_cast<int>(items_.size()); }
  TEnumLiteral GetLiteral(int index) const { return items_[static_cast<size_t>(index)]; }
  std::string ValueToText(int32_t value) const;      // the number in decimal when none matches
  int32_t TextToValue(std::string_view text) const;  // exact match; 0 when none
  void Assign(const TEnumLiterals& source) { items_ = source.items_; }

 private:
  std::vector<TEnumLiteral> items_;
};

// What describes one field; shared between copies of a parameter.
struct FieldSpec {
  std::string Name;
  uint8_t Kind = fkInteger;
  int32_t Bit = 0;
  uint32_t Length = 0;
  std::string Default;
  TEnumLiterals Literals;
  bool Enabled = true;
};

// One octet of an element whose octets come in groups (Q.931 octets 3, 3a, 4, 4.1, 5 ...).
// Field bits count over the full layout, every listed octet present; on the wire an octet is
// there only when its rule says so, and the fields after it are read where they really are.
enum class OctetRule : uint8_t {
  Always,     // starts a group; there when the value reaches it
  Extension,  // there when the octet before it is there and has bit 8 (extension) 0
  Condition,  // starts a group; there when a field (of this or an earlier octet) has a value
};

struct OctetSpec {
  std::string Label;  // as the catalogue names it: 3, 3a, 4.1
  OctetRule Rule = OctetRule::Always;
  int32_t ConditionBit = 0;  // full-layout bit and length of the condition field
  uint32_t ConditionLength = 1;
  uint32_t ConditionValue = 0;
};

inline constexpr int kMaxListedOctets = 16;

// Where the listed octets of one value are: At[i] is the value index of listed octet i, -1 when
// absent; the octets from Tail on follow the listed ones (digits, appendix, text).
struct OctetLayout {
  bool Grouped = false;  // without an octet list: octet i is value octet i, the tail starts at Size
  int Count = 0;
  int Tail = 0;
  std::array<int16_t, kMaxListedOctets> At;
};

// The descriptive part of a parameter; shared between copies.
struct ParameterShape {
  std::string Name;
  std::string Caption;
  std::vector<FieldSpec> Fields;
  std::vector<OctetSpec> Octets;  // empty: the octets are fixed in place
};

template <class Traits>
class BasicParameter;
template <class Traits>
class BasicParamFieldCollection;
template <class Param>
class BasicParameterList;

namespace detail {
const ParameterShape& EmptyShape();
}  // namespace detail

// One field of a parameter: a handle on the field at an index of its parameter. It stays valid
// while the parameter lives and no field before it is deleted.
template <class Traits>
class BasicParamField {
 public:
  using Param = BasicParameter<Traits>;

  BasicParamField() = default;
  BasicParamField(Param* parameter, int index) : parameter_(parameter), index_(index) {}

  explicit operator bool() const { return parameter_ != nullptr; }
  Param* Parameter() const { return parameter_; }
  int Index() const { return index_; }

  const std::string& Name() const { return Spec().Name; }
  void SetName(std::string name) { Mutable().Name = std::move(name); }
  uint8_t Kind() const { return Spec().Kind; }
  void SetKind(uint8_t kind) { Mutable().Kind = kind; }
  int32_t Bit() const { return Spec().Bit; }
  void SetBit(int32_t bit) { Mutable().Bit = bit; }
  uint32_t Length() const { return Spec().Length; }
  void SetLength(uint32_t length) { Mutable().Length = length; }
  const std::string& Default() const { return Spec().Default; }
  void SetDefault(std::string text) { Mutable().Default = std::move(text); }
  const TEnumLiterals& Literals() const { return Spec().Literals; }
  TEnumLiterals& MutableLiterals() { return Mutable().Literals; }
  bool Enabled() const { return Spec().Enabled; }
  void SetEnabled(bool enabled) { Mutable().Enabled = enabled; }

  int GetOctetIndex() const { return Bit() / 8; }  // rounds toward zero
  int GetBitInOctet() const { return Bit() % 8; }  // sign of Bit

  uint32_t GetValue() const { return GetValue(parameter_->Layout()); }
  uint32_t GetValue(const OctetLayout& layout) const;
  void SetValue(int32_t value);
  // Whether the octets the field reads are in the value (always so without an octet list).
  bool Present(const OctetLayout& layout) const;
  std::string GetText() const { return GetText(parameter_->Layout()); }
  std::string GetText(const OctetLayout& layout) const;
  void SetText(std::string_view text);  // throws EConvertError for a bad INTEGER or DIGITS text
  std::string GetHexText() const;
  std::string GetDigits() const { return GetDigits(parameter_->Layout()); }
  std::string GetDigits(const OctetLayout& layout) const;
  void SetDigits(std::string_view digits);  // throws EConvertError on a non-hexadecimal digit
  std::string GetDisplayText() const { return Name() + " = " + GetText(); }

  // Copies name, kind, bit, length, default, enable flag and literals; the parameter stays.
  void Assign(const BasicParamField& source);
  // Removes the field from its parameter.
  void Destroy();

 private:
  const FieldSpec& Spec() const;
  FieldSpec& Mutable();

  Param* parameter_ = nullptr;
  int index_ = 0;
};

// The fields of one parameter, in definition order.
template <class Traits>
class BasicParamFieldCollection {
 public:
  using Param = BasicParameter<Traits>;
  using Field = BasicParamField<Traits>;

  explicit BasicParamFieldCollection(Param* parameter) : Parameter(parameter) {}
  BasicParamFieldCollection(const BasicParamFieldCollection&) = delete;
  BasicParamFieldCollection& operator=(const BasicParamFieldCollection&) = delete;

  int Count() const;
  Field GetField(int index) const { return Field(Parameter, index); }
  Field Add();  // a new empty field (kind INTEGER, bit 0, length 0, enabled)
  void Delete(int index);
  void Clear();
  std::string GetDisplayText() const;
  // This collection becomes a copy of the source's fields (the fields' parameter stays this one).
  void Assign(const BasicParamFieldCollection& source);

  Param* Parameter;
};

// A parameter: value octets and the fields over them.
template <class Traits>
class BasicParameter : public TCkCollectionItem {
 public:
  using Field = BasicParamField<Traits>;
  using FieldCollection = BasicParamFieldCollection<Traits>;
  static constexpr bool kHasAscii = Traits::kHasAscii;

  BasicParameter(bool mandatory, uint8_t code)
      : Code(code),
        Present(mandatory),
        Fields(this),
        mandatory_(mandatory),
        view_(&detail::EmptyShape()) {}
  BasicParameter(BasicParameter&& other) noexcept;
  BasicParameter& operator=(BasicParameter&&) = delete;
  BasicParameter(const BasicParameter&) = delete;
  BasicParameter& operator=(const BasicParameter&) = delete;
  virtual ~BasicParameter() = default;

  uint8_t Code = 0;
  int32_t Size = 0;
  bool Present = false;
  int32_t OddBit = 0;
  std::string Data;  // the value octets, one per character
  FieldCollection Fields;

  uint8_t Kind() const { return kind_; }
  void SetKind(uint8_t kind) {
    kind_ = kind;
    KindChanged();
  }
  bool Mandatory() const { return mandatory_; }
  const std::string& Name() const;
  void SetName(std::string name) { MutableShape().Name = std::move(name); }
  const std::string& Caption() const;
  void SetCaption(std::string caption) { MutableShape().Caption = std::move(caption); }
  const std::vector<OctetSpec>& Octets() const { return Shape().Octets; }
  void SetOctets(std::vector<OctetSpec> octets) { MutableShape().Octets = std::move(octets); }
  // Where the listed octets are in the value as it stands.
  OctetLayout Layout() const;

  int GetDataLength() const { return static_cast<int>(Data.size()); }
  void SetDataLength(int length) {
    Data.resize(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  }
  uint8_t Octet(int index) const { return static_cast<uint8_t>(Data[static_cast<size_t>(index)]); }

  virtual bool GetPresent() const { return mandatory_ || Present; }
  virtual void SetPresent(bool present) { Present = mandatory_ || present; }
  virtual std::string GetKindName() const;
  // Reads the length octet (when the value has one) and the value; a short read is no error.
  virtual void LoadFromStream(TByteStream& stream);
  virtual void SetHexText(std::string_view text);
  virtual std::string GetHexText() const;
  virtual void SetAsText(std::string_view text) { SetHexText(text); }
  virtual std::string GetAsText() const { return GetHexText(); }
  virtual std::string GetDisplayText() const { return Name() + " = " + Fields.GetDisplayText(); }
  virtual void ResetPresent() { SetPresent(false); }
  virtual void SetDefaults();

  // Copies everything but the mandatory flag (and the part that follows from it).
  void Assign(const BasicParameter& source) { AssignFrom(source, false); }

  // Whether the value is read and written with a length octet in front.
  virtual bool HasLengthOctet() const = 0;

 protected:
  // Called after every kind change: keeps the flavour's placement rule.
  virtual void KindChanged() = 0;
  // Called by Assign right after the kind is copied.
  virtual void KindAssigned() {}

 private:
  friend class BasicParamField<Traits>;
  friend class BasicParamFieldCollection<Traits>;
  template <class>
  friend class BasicParameterList;

  const ParameterShape& Shape() const { return *view_; }
  ParameterShape& MutableShape();  // clones a shared or borrowed shape first
  // Copies everything; borrowShape takes the source's shape by pointer (see BasicParameterList).
  void AssignFrom(const BasicParameter& source, bool borrowShape);
  bool BorrowsShape() const { return borrowed_; }

  uint8_t kind_ = pkNone;
  bool mandatory_;
  std::shared_ptr<ParameterShape>
      shape_;                   // owned or shared with copies; null when borrowed or empty
  const ParameterShape* view_;  // the shape in effect: *shape_, a borrowed one, or empty
  bool borrowed_ = false;       // view_ is kept alive by the owning list, not by shape_
};

}  // namespace tracer::model

#include "model/param_model_impl.h"
