// ISUP messages: CIC, message type and the parameters of the three parts (mandatory fixed,
// mandatory variable through pointers, optional entries), filled from a copy of the catalogue's
// template for the message type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/param_list.h"
#include "ss7/l4_packet.h"
#include "ss7/parameter.h"

namespace tracer::ss7 {

class EIsupError : public EL4Error {
 public:
  using EL4Error::EL4Error;
};

class EUnknownIsupMessage : public EIsupError {
 public:
  explicit EUnknownIsupMessage(int32_t messageType);
  int32_t MessageType;
  std::string TypeText;  // "0x%.2X"
};

class TParameterCollection;

// A view of the parameters of one part, in collection order; it keeps no list of its own.
class TParameterCollectionPart {
 public:
  TParameterCollectionPart(TParameterCollection* collection, uint8_t part)
      : Collection(collection), Part(part) {}

  TParameterCollection* Collection;
  uint8_t Part;
  bool Active = true;

  int Count() const;
  TCustomParameter& GetItem(int index) const;  // EL4Error past the end
  TCustomParameter* FindByCode(uint8_t code) const;
  void LoadFromStream(TByteStream& stream);

 private:
  void LoadFixed(TByteStream& stream);
  void LoadVariable(TByteStream& stream);
  void LoadOptional(TByteStream& stream);
};

// The parameters of one message, in catalogue order (the words of F, then V, then O).
// References to parameters stay valid until the next Add or Clear.
class TParameterCollection : public model::BasicParameterList<TCustomParameter> {
 public:
  TParameterCollectionPart FixedPart{this, ppMandatoryFixed};
  TParameterCollectionPart VariablePart{this, ppMandatoryVariable};
  TParameterCollectionPart OptionalPart{this, ppOptional};

  TCustomParameter* FindByCode(uint8_t code) const;
  void LoadFromStream(TByteStream& stream);
  void Assign(const TParameterCollection& source) {
    if (&source != this) AssignItems(source);
  }
};

class TCustomIsupPacket : public TCustomPacketL4 {
 public:
  uint8_t MessageType = 0;
  TParameterCollection Parameters;
  std::string Caption = "(noname)";
  std::string Name = "(?)";
  uint16_t CIC = 0;

  // Copies message type, caption, name, CIC and the parameters; SIO and label stay.
  void Assign(const TCustomIsupPacket& source);
  void LoadFromStream(TByteStream& stream) override;
  // The message without SIO and label: from the CIC on (SIO and label stay as they are).
  void LoadFromCic(TByteStream& stream);
  std::string GetDescription() const override { return Name; }
};

}  // namespace tracer::ss7
