// Decoding one message through a catalogue, shared by the SS7 and ISDN twins: a probe reads the
// message type, then a fresh copy of the catalogue's template for that type reads the message.
#pragma once

#include <memory>

#include "model/byte_stream.h"

namespace tracer::model {

// A decoded message read by `load(packet, stream)`: a probe reads the message type, then a fresh
// copy of the catalogue's template for that type reads the message from the same position.
// Throws UnknownMessage(type) when the catalogue has no template for the type.
template <class Packet, class UnknownMessage, class Packets, class Load>
std::unique_ptr<Packet> ReadCataloguePacket(TByteStream& stream, const Packets& packets,
                                            Load load) {
  const size_t start = stream.Position();
  uint8_t messageType;
  {
    Packet probe;
    load(probe, stream);
    messageType = probe.MessageType;
  }
  stream.SetPosition(start);
  std::unique_ptr<Packet> packet = packets.FindPacket(messageType);
  if (!packet) throw UnknownMessage(messageType);
  load(*packet, stream);
  return packet;
}

// A decoded message, or none when the stream has no octet left.
template <class Packet, class UnknownMessage, class Packets>
std::unique_ptr<Packet> CreateCataloguePacket(TByteStream& stream, const Packets& packets) {
  if (stream.AtEnd()) return nullptr;
  return ReadCataloguePacket<Packet, UnknownMessage>(
      stream, packets, [](Packet& packet, TByteStream& s) { packet.LoadFromStream(s); });
}

}  // namespace tracer::model
