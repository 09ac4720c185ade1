/*
 * Wraps a payload in a stream and picks by signalType how its header is read. Both ways end in the
 * shared catalogue helpers, which get the packet class and the unknown-message error as template
 * arguments. The caller owns the packet returned.
 */
#include "isdn/factory.h"

#include "model/catalogue_factory.h"

namespace tracer::isdn {

namespace {

// The message of a short-form frame: a probe reads the message type, then a fresh copy of the
// catalogue's template reads the message.
std::unique_ptr<TCustomQ931Packet> CreateQ931PacketWithoutDiscriminator(
    TByteStream& stream, const TStaticPackets& packets) {
  return model::ReadCataloguePacket<TCustomQ931Packet, EUnknownQ931Message>(
      stream, packets,
      [](TCustomQ931Packet& packet, TByteStream& s) { packet.LoadWithoutDiscriminator(s); });
}

}  // namespace

std::unique_ptr<TCustomQ931Packet> DecodeQ931Message(uint8_t signalType,
                                                     std::span<const uint8_t> payload,
                                                     const TStaticPackets& packets) {
  TByteStream stream(payload);
  if (signalType == kSignalWithoutDiscriminator)
    return CreateQ931PacketWithoutDiscriminator(stream, packets);
  return CreatePRIPacket(stream, packets);
}

std::unique_ptr<TCustomQ931Packet> CreatePRIPacket(TByteStream& stream,
                                                   const TStaticPackets& packets) {
  const size_t start = stream.Position();
  {
    // A payload under four octets, an empty one included, ends here with EPRIStreamError;
    // CreateQ931Packet alone would return none for an empty stream.
    TCustomPacketPRI probe;
    probe.LoadFromStream(stream);
  }
  // The message is read from its header on again, so the four octets the probe took are given
  // back.
  stream.SetPosition(start);
  return CreateQ931Packet(stream, packets);
}

std::unique_ptr<TCustomQ931Packet> CreateQ931Packet(TByteStream& stream,
                                                    const TStaticPackets& packets) {
  return model::CreateCataloguePacket<TCustomQ931Packet, EUnknownQ931Message>(stream, packets);
}

}  // namespace tracer::isdn
