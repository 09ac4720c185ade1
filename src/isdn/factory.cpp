#include "isdn/factory.h"

#include "isdn/catalogue.h"

namespace tracer::isdn {

std::unique_ptr<TCustomQ931Packet> CreatePRIPacket(TByteStream& stream) {
  const size_t start = stream.Position();
  {
    TCustomPacketPRI probe;
    probe.LoadFromStream(stream);
  }
  stream.SetPosition(start);
  return CreateQ931Packet(stream);
}

std::unique_ptr<TCustomQ931Packet> CreatePRIPacketFromHex(const THexString& frame) {
  TByteStream stream(frame.AsBytes());
  return CreatePRIPacket(stream);
}

std::unique_ptr<TCustomQ931Packet> CreateQ931Packet(TByteStream& stream) {
  if (stream.AtEnd()) return nullptr;
  const size_t start = stream.Position();
  uint8_t messageType;
  {
    TCustomQ931Packet probe;
    probe.LoadFromStream(stream);
    messageType = probe.MessageType;
  }
  stream.SetPosition(start);
  std::unique_ptr<TCustomQ931Packet> packet = ISDNStaticPackets ? ISDNStaticPackets->FindPacket(messageType) : nullptr;
  if (!packet) throw EUnknownQ931Message(messageType);
  packet->LoadFromStream(stream);
  return packet;
}

}  // namespace tracer::isdn
