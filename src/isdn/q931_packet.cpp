/*
 * Reads a message in three steps: header, message type, then elements until the stream ends. Each
 * identifier is looked up among the parameters already in the collection, which come from the
 * template; one that is not found is added as an unknown parameter, so its octets are kept.
 */
#include "isdn/q931_packet.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/hex_string.h"

namespace tracer::isdn {

EUnknownQ931Message::EUnknownQ931Message(int32_t messageType)
    : EQ931Error([messageType] {
        char text[16];
        std::snprintf(text, sizeof text, "0x%.2X", static_cast<unsigned>(messageType));
        // The prefix is 22 characters long, the number the substr below cuts off to leave
        // TypeText, such as "0x7B". Changing this text means changing that number.
        return std::string("Unknown Message Type: ") + text;
      }()),
      MessageType(messageType),
      TypeText(std::string(what()).substr(22)) {}

int TParameterCollectionPart::Count() const {
  return Collection->Count();
}

TCustomParameter& TParameterCollectionPart::GetItem(int index) const {
  if (index < 0 || index >= Count()) {
    throw EQ931Error("TParameterCollectionPart: List index out of bounds (" +
                     std::to_string(index) + ")");
  }
  return Collection->GetParameter(index);
}

// The first match in collection order wins, so an identifier that occurs twice in a message goes
// to the same parameter both times.
TCustomParameter* TParameterCollectionPart::FindByCode(uint8_t code) const {
  for (TCustomParameter& p : *Collection) {
    if (p.Code == code) return &p;
  }
  return nullptr;
}

void TParameterCollectionPart::LoadFromStream(TByteStream& stream) {
  if (Active) LoadElements(stream);
}

void TParameterCollectionPart::LoadElements(TByteStream& stream) {
  if (Count() == 0) return;
  uint8_t identifier = 0;
  if (!stream.ReadByte(identifier)) return;
  // Presence is cleared once a first identifier has been read; a message that ends after its type
  // leaves the parameters as they were.
  for (TCustomParameter& p : *Collection) p.ResetPresent();
  do {
    if (TCustomParameter* p = FindByCode(identifier)) {
      if (p->HasLength) {
        p->LoadFromStream(stream);
      } else {
        p->SetPresent(true);  // a single-octet element: nothing follows its identifier
      }
    } else if ((identifier & 0x80) == 0) {
      // Without a definition, the top bit of the identifier decides: 0x7E is followed by a length
      // octet, 0xA1 is not. A value cut short by the end of the stream is kept as far as it was
      // read.
      uint8_t length = 0;
      stream.ReadByte(length);
      uint8_t value[255];
      const size_t read = stream.Read(value, length);
      Collection->AddUnknownParameter(identifier, {value, read});
    } else {
      Collection->AddUnknownParameter(identifier, {});  // a single-octet element
    }
  } while (stream.ReadByte(identifier));
}

TCustomParameter* TParameterCollection::FindByCode(uint8_t code) const {
  return ElementPart.FindByCode(code);
}

void TCustomQ931Packet::Assign(const TCustomQ931Packet& source) {
  if (&source == this) return;
  MessageType = source.MessageType;
  Caption = source.Caption;
  Name = source.GetDescription();
  Parameters.Assign(source.Parameters);
}

void TCustomQ931Packet::LoadFromStream(TByteStream& stream) {
  TCustomPacketPRI::LoadFromStream(stream);
  LoadMessage(stream);
}

void TCustomQ931Packet::LoadWithoutDiscriminator(TByteStream& stream) {
  TCustomPacketPRI::LoadWithoutDiscriminator(stream);
  LoadMessage(stream);
}

void TCustomQ931Packet::LoadMessage(TByteStream& stream) {
  if (!stream.ReadByte(MessageType)) throw EQ931Error("Can`t load packet from stream.");
  Parameters.LoadFromStream(stream);
}

}  // namespace tracer::isdn
