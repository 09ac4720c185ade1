// The SS7 message factory: the service indicator of a frame selects MTP network management,
// a link test message or an ISUP message decoded through the catalogue. DecodeSignalUnit is the
// one decision every frame's payload goes through.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "model/byte_stream.h"
#include "ss7/catalogue.h"
#include "ss7/isup_packet.h"
#include "ss7/l4_packet.h"

namespace tracer::ss7 {

// Service indicators (the SIO's low nibble) that select a message class.
inline constexpr uint8_t kSubsystemManagement = 0;  // MTP signalling network management
inline constexpr uint8_t kSubsystemLinkTest = 1;    // SLTM, SLTA
inline constexpr uint8_t kSubsystemIsup = 5;

// The frame type whose payload is an ISUP message alone, from its CIC on.
inline constexpr uint8_t kSignalIsupFromCic = 2;

// The decoded message of a frame's payload: signalType kSignalIsupFromCic reads an ISUP message
// from its CIC on (its packet keeps the default SIO and an empty label); any other type reads a
// complete message from the SIO on and picks the class by its service indicator. Throws EL4Error
// (or a catalogue error) for a payload it cannot decode; none for an empty complete message.
std::unique_ptr<TCustomPacketL4> DecodeSignalUnit(uint8_t signalType,
                                                  std::span<const uint8_t> payload,
                                                  const TStaticPackets& packets);

// A new packet of the class that fits the subsystem, loaded from the stream (at the SIO).
std::unique_ptr<TCustomPacketL4> CreateL4Packet(TByteStream& stream, const TStaticPackets& packets);
// A decoded ISUP message (stream at the SIO), or none when the stream has no octet left.
std::unique_ptr<TCustomIsupPacket> CreateIsupPacket(TByteStream& stream,
                                                    const TStaticPackets& packets);
// A decoded ISUP message read from its CIC on; an empty stream is an error like a short one.
std::unique_ptr<TCustomIsupPacket> CreateIsupPacketFromCic(TByteStream& stream,
                                                           const TStaticPackets& packets);

}  // namespace tracer::ss7
