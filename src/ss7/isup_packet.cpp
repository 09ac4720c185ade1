/*
 * Loads ISUP messages from a byte stream and gives access to their parameters by part. A message
 * reads its SIO and label through the base class, then the CIC and the message type, and hands the
 * stream to its parameter collection. The collection runs its three part views in turn over one
 * shared stream, and each part begins where the previous one left the position, so their order
 * matters. The views filter the collection by part, so the parameters must already be there, with
 * their parts settled, before loading starts.
 */
#include "ss7/isup_packet.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/hex_string.h"

namespace tracer::ss7 {

// Builds the text first and cuts TypeText out of it: the prefix is 22 characters long, so type 5
// gives "Unknown Message Type: 0x05" and the TypeText "0x05".
EUnknownIsupMessage::EUnknownIsupMessage(int32_t messageType)
    : EIsupError([messageType] {
        char text[16];
        std::snprintf(text, sizeof text, "0x%.2X", static_cast<unsigned>(messageType));
        return std::string("Unknown Message Type: ") + text;
      }()),
      MessageType(messageType),
      TypeText(std::string(what()).substr(22)) {}

// ---- part view -------------------------------------------------------------------------------

int TParameterCollectionPart::Count() const {
  return static_cast<int>(
      std::count_if(Collection->begin(), Collection->end(),
                    [this](const TCustomParameter& p) { return p.Part() == Part; }));
}

// The index counts this part's parameters alone, so index 0 may lie anywhere in the collection. A
// negative index matches nothing and ends in the exception as well.
TCustomParameter& TParameterCollectionPart::GetItem(int index) const {
  int i = 0;
  for (TCustomParameter& p : *Collection) {
    if (p.Part() != Part) continue;
    if (i++ == index) return p;
  }
  throw EL4Error("TParameterCollectionPart: List index out of bounds (" + std::to_string(index) +
                 ")");
}

// A parameter with the same code in another part is passed over; the first match in collection
// order wins.
TCustomParameter* TParameterCollectionPart::FindByCode(uint8_t code) const {
  for (TCustomParameter& p : *Collection) {
    if (p.Part() == Part && p.Code == code) return &p;
  }
  return nullptr;
}

void TParameterCollectionPart::LoadFromStream(TByteStream& stream) {
  if (!Active) return;
  switch (Part) {
    case ppMandatoryFixed:
      LoadFixed(stream);
      break;
    case ppMandatoryVariable:
      LoadVariable(stream);
      break;
    case ppOptional:
      LoadOptional(stream);
      break;
    default:
      break;
  }
}

void TParameterCollectionPart::LoadFixed(TByteStream& stream) {
  for (TCustomParameter& p : *Collection) {
    if (p.Part() == Part) p.LoadFromStream(stream);
  }
}

// Reads one pointer octet for each parameter and jumps to the value it points at.
void TParameterCollectionPart::LoadVariable(TByteStream& stream) {
  for (TCustomParameter& p : *Collection) {
    if (p.Part() != Part) continue;
    uint8_t pointer = 0;
    if (!stream.ReadByte(pointer)) throw EL4Error("Can`t load parameter pointer.");
    const size_t next = stream.Position();
    // The distance counts from the pointer octet itself: a pointer of 3 read at position 10 leaves
    // next at 11 and leads to 13.
    stream.SetPosition(next - 1 + pointer);
    p.LoadFromStream(stream);
    // Back to the octet after the pointer, where the next pointer or the optional part's pointer
    // stands.
    stream.SetPosition(next);
  }
}

void TParameterCollectionPart::LoadOptional(TByteStream& stream) {
  // A message type without optional parameters has no pointer octet to read, so the stream stays
  // untouched.
  if (Count() == 0) return;
  uint8_t pointer = 0;
  if (!stream.ReadByte(pointer)) throw EL4Error("Can`t load optional part pointer.");
  if (pointer == 0) {
    Active = false;
    return;
  }
  Active = true;
  stream.SetPosition(stream.Position() - 1 + pointer);
  // Clears the presence marks of an earlier load before the entries are read.
  for (TCustomParameter& p : *Collection) {
    if (p.Part() == Part) p.ResetPresent();
  }
  uint8_t code = 0;
  // Code 0 ends the list, as does the end of the stream.
  while (stream.ReadByte(code) && code != 0) {
    if (TCustomParameter* p = FindByCode(code)) {
      p->LoadFromStream(stream);
    } else {
      uint8_t length = 0;
      stream.ReadByte(length);
      // A length octet cannot exceed 255, so the buffer holds the longest entry; of a cut one only
      // the octets read are passed on.
      uint8_t value[255];
      const size_t read = stream.Read(value, length);
      Collection->AddUnknownParameter(code, {value, read});
    }
  }
}

// ---- collection ------------------------------------------------------------------------------

TCustomParameter* TParameterCollection::FindByCode(uint8_t code) const {
  if (TCustomParameter* p = FixedPart.FindByCode(code)) return p;
  if (TCustomParameter* p = VariablePart.FindByCode(code)) return p;
  return OptionalPart.FindByCode(code);
}

void TParameterCollection::LoadFromStream(TByteStream& stream) {
  FixedPart.LoadFromStream(stream);
  VariablePart.LoadFromStream(stream);
  OptionalPart.LoadFromStream(stream);
}

// ---- message ---------------------------------------------------------------------------------

void TCustomIsupPacket::Assign(const TCustomIsupPacket& source) {
  if (&source == this) return;
  MessageType = source.MessageType;
  Caption = source.Caption;
  Name = source.GetDescription();
  CIC = source.CIC;
  Parameters.Assign(source.Parameters);
}

void TCustomIsupPacket::LoadFromStream(TByteStream& stream) {
  TCustomPacketL4::LoadFromStream(stream);
  LoadFromCic(stream);
}

void TCustomIsupPacket::LoadFromCic(TByteStream& stream) {
  // The octets start from the current CIC and are read low octet first: 0x34 0x12 gives 0x1234.
  uint8_t cic[2] = {static_cast<uint8_t>(CIC), static_cast<uint8_t>(CIC >> 8)};
  stream.Read(cic, 2);
  CIC = static_cast<uint16_t>(cic[0] | cic[1] << 8);
  if (!stream.ReadByte(MessageType)) throw EL4Error("Can`t load packet from stream.");
  Parameters.LoadFromStream(stream);
}

}  // namespace tracer::ss7
