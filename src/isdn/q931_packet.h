// Q.931 messages: message type and the information elements that follow it, filled from a copy
// of the ISDN catalogue's template for the message type.
#pragma once

#include <cstdint>
#include <string>

#include "isdn/parameter.h"
#include "isdn/pri_packet.h"
#include "model/param_list.h"

namespace tracer::isdn {

class EQ931Error : public EPRIError {
 public:
  using EPRIError::EPRIError;
};

class EUnknownQ931Message : public EQ931Error {
 public:
  explicit EUnknownQ931Message(int32_t messageType);
  int32_t MessageType;
  std::string TypeText;  // "0x%.2X"
};

class TParameterCollection;

// The elements of a message: every parameter of the collection, in collection order.
class TParameterCollectionPart {
 public:
  explicit TParameterCollectionPart(TParameterCollection* collection) : Collection(collection) {}

  TParameterCollection* Collection;
  bool Active = true;

  int Count() const;
  TCustomParameter& GetItem(int index) const;  // EQ931Error past the end
  TCustomParameter* FindByCode(uint8_t code) const;
  void LoadFromStream(TByteStream& stream);

 private:
  void LoadElements(TByteStream& stream);
};

class TParameterCollection : public model::BasicParameterList<TCustomParameter> {
 public:
  TParameterCollectionPart ElementPart{this};

  TCustomParameter* FindByCode(uint8_t code) const;
  void LoadFromStream(TByteStream& stream) { ElementPart.LoadFromStream(stream); }
  void Assign(const TParameterCollection& source) {
    if (&source != this) AssignItems(source);
  }
};

class TCustomQ931Packet : public TCustomPacketPRI {
 public:
  uint8_t MessageType = 0;
  TParameterCollection Parameters;
  std::string Caption = "(noname)";
  std::string Name = "(?)";

  // Copies message type, caption, name and the elements; the header stays.
  void Assign(const TCustomQ931Packet& source);
  void LoadFromStream(TByteStream& stream) override;
  // The message of a short-form frame, which leaves out the protocol discriminator.
  void LoadWithoutDiscriminator(TByteStream& stream);
  std::string GetDescription() const override { return Name; }

 private:
  void LoadMessage(TByteStream& stream);  // message type and elements, after the header
};

}  // namespace tracer::isdn
