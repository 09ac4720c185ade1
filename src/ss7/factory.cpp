#include "ss7/factory.h"

#include <cstdio>

#include "model/catalogue_factory.h"
#include "ss7/catalogue.h"
#include "ss7/mtp_packet.h"

namespace tracer::ss7 {

std::unique_ptr<TCustomPacketL4> CreateL4Packet(TByteStream& stream) {
  const size_t start = stream.Position();
  uint8_t subsystem;
  {
    TCustomPacketL4 probe;
    probe.LoadFromStream(stream);
    subsystem = probe.Subsystem();
  }
  stream.SetPosition(start);
  switch (subsystem) {
    case 0:
      return CreateMtpPacket(stream);
    case 1: {
      auto packet = std::make_unique<TTestPacketL4>();
      packet->LoadFromStream(stream);
      return packet;
    }
    case 5:
      return CreateIsupPacket(stream);
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "Unknown Subsystem Code: 0x%.2X", subsystem);
      throw EL4Error(text);
    }
  }
}

std::unique_ptr<TCustomPacketL4> CreateL4PacketFromHex(const THexString& frame) {
  TByteStream stream(frame.AsBytes());
  return CreateL4Packet(stream);
}

std::unique_ptr<TCustomIsupPacket> CreateIsupPacket(TByteStream& stream) {
  return model::CreateCataloguePacket<TCustomIsupPacket, EUnknownIsupMessage>(stream,
                                                                              StaticPackets.get());
}

}  // namespace tracer::ss7
