#include "isdn/factory.h"

#include "model/catalogue_factory.h"

namespace tracer::isdn {

std::unique_ptr<TCustomQ931Packet> CreatePRIPacket(TByteStream& stream,
                                                   const TStaticPackets& packets) {
  const size_t start = stream.Position();
  {
    TCustomPacketPRI probe;
    probe.LoadFromStream(stream);
  }
  stream.SetPosition(start);
  return CreateQ931Packet(stream, packets);
}

std::unique_ptr<TCustomQ931Packet> CreatePRIPacketFromHex(const THexString& frame,
                                                          const TStaticPackets& packets) {
  TByteStream stream(frame.AsBytes());
  return CreatePRIPacket(stream, packets);
}

std::unique_ptr<TCustomQ931Packet> CreateQ931Packet(TByteStream& stream,
                                                    const TStaticPackets& packets) {
  return model::CreateCataloguePacket<TCustomQ931Packet, EUnknownQ931Message>(stream, packets);
}

}  // namespace tracer::isdn
