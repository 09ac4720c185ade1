// Q.931 information elements and their fields: the shared parameter model with the element
// rule. An element with an identifier from 0x00 to 0x7F carries a length octet; a single-octet
// element (0x80 to 0xFF) has none. ASCII fields show their octets as characters.
#pragma once

#include "model/param_model.h"

namespace tracer::isdn {

struct IsdnTraits {
  static constexpr bool kHasAscii = true;
};

using model::fkAppendix;
using model::fkAscii;
using model::fkBit;
using model::fkDigits;
using model::fkEnum;
using model::fkInteger;
using model::pkFixed;
using model::pkNone;
using model::pkNumber;
using model::pkVariable;
using model::TCkCollectionItem;
using model::TEnumLiteral;
using model::TEnumLiterals;

using TParamField = model::BasicParamField<IsdnTraits>;
using TParamFieldCollection = model::BasicParamFieldCollection<IsdnTraits>;

class TCustomParameter : public model::BasicParameter<IsdnTraits> {
 public:
  TCustomParameter(bool mandatory, uint8_t code) : BasicParameter(mandatory, code) {}
  TCustomParameter(TCustomParameter&&) noexcept = default;

  bool HasLength = true;  // read and written with a length octet
  bool HasLengthOctet() const override { return HasLength; }

 protected:
  void KindChanged() override { HasLength = !(Mandatory() && Kind() == pkFixed); }
  void KindAssigned() override { HasLength = (Code & 0x80) == 0; }
};

}  // namespace tracer::isdn
