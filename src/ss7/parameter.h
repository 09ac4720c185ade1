// ISUP parameters and fields: the shared model with the ISUP placement rule. A mandatory FIXED
// parameter sits in the mandatory fixed part (no length octet), any other mandatory parameter in
// the mandatory variable part, and every parameter that is not mandatory in the optional part.
#pragma once

#include "model/param_model.h"

namespace tracer::ss7 {

struct Ss7Traits {
  static constexpr bool kHasAscii = false;
};

using model::fkAppendix;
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

using TParamField = model::BasicParamField<Ss7Traits>;
using TParamFieldCollection = model::BasicParamFieldCollection<Ss7Traits>;

inline constexpr uint8_t ppMandatoryFixed = 0;
inline constexpr uint8_t ppMandatoryVariable = 1;
inline constexpr uint8_t ppOptional = 2;

class TCustomParameter : public model::BasicParameter<Ss7Traits> {
 public:
  TCustomParameter(bool mandatory, uint8_t code) : BasicParameter(mandatory, code) {}
  TCustomParameter(TCustomParameter&&) noexcept = default;

  uint8_t Part() const { return part_; }
  bool HasLengthOctet() const override { return part_ != ppMandatoryFixed; }

 protected:
  void KindChanged() override {
    if (!Mandatory()) {
      part_ = ppOptional;
    } else {
      part_ = Kind() == pkFixed ? ppMandatoryFixed : ppMandatoryVariable;
    }
  }

 private:
  uint8_t part_ = ppMandatoryFixed;
};

}  // namespace tracer::ss7
