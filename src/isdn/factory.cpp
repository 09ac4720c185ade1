#include "isdn/factory.h"

#include "isdn/catalogue.h"
#include "model/catalogue_factory.h"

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
  return model::CreateCataloguePacket<TCustomQ931Packet, EUnknownQ931Message>(
      stream, ISDNStaticPackets.get());
}

}  // namespace tracer::isdn
