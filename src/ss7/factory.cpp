/*
 * Picks a packet class for a payload and returns the loaded packet to the caller, who owns it.
 * DecodeSignalUnit chooses between an ISUP message without a header and a complete message, and
 * CreateL4Packet then chooses by the subsystem code.
 */
#include "ss7/factory.h"

#include <cstdio>

#include "model/catalogue_factory.h"
#include "ss7/mtp_packet.h"

namespace tracer::ss7 {

std::unique_ptr<TCustomPacketL4> DecodeSignalUnit(uint8_t signalType,
                                                  std::span<const uint8_t> payload,
                                                  const TStaticPackets& packets) {
  TByteStream stream(payload);
  if (signalType == kSignalIsupFromCic) return CreateIsupPacketFromCic(stream, packets);
  return CreateL4Packet(stream, packets);
}

std::unique_ptr<TCustomPacketL4> CreateL4Packet(TByteStream& stream,
                                                const TStaticPackets& packets) {
  // The subsystem is known only after reading the header, so a throwaway packet reads it first.
  // The stream is then set back to where it started, because the real packet loads the same header
  // again.
  const size_t start = stream.Position();
  uint8_t subsystem;
  {
    TCustomPacketL4 probe;
    probe.LoadFromStream(stream);
    subsystem = probe.Subsystem();
  }
  stream.SetPosition(start);
  switch (subsystem) {
    case kSubsystemManagement:
      return CreateMtpPacket(stream);
    case kSubsystemLinkTest: {
      auto packet = std::make_unique<TTestPacketL4>();
      packet->LoadFromStream(stream);
      return packet;
    }
    case kSubsystemIsup:
      return CreateIsupPacket(stream, packets);
    default: {
      char text[48];
      // Two digits at least: subsystem 3 is reported as 0x03.
      std::snprintf(text, sizeof text, "Unknown Subsystem Code: 0x%.2X", subsystem);
      throw EL4Error(text);
    }
  }
}

std::unique_ptr<TCustomIsupPacket> CreateIsupPacket(TByteStream& stream,
                                                    const TStaticPackets& packets) {
  return model::CreateCataloguePacket<TCustomIsupPacket, EUnknownIsupMessage>(stream, packets);
}

std::unique_ptr<TCustomIsupPacket> CreateIsupPacketFromCic(TByteStream& stream,
                                                           const TStaticPackets& packets) {
  // The lambda replaces the usual loading step, so reading begins at the CIC and no SIO or label
  // is expected in the stream.
  return model::ReadCataloguePacket<TCustomIsupPacket, EUnknownIsupMessage>(
      stream, packets, [](TCustomIsupPacket& packet, TByteStream& s) { packet.LoadFromCic(s); });
}

}  // namespace tracer::ss7
