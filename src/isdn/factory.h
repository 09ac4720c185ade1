// The ISDN message factory: checks the four header octets and decodes the Q.931 message
// through the ISDN catalogue. DecodeQ931Message is the one decision every frame's payload goes
// through.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "isdn/catalogue.h"
#include "isdn/q931_packet.h"
#include "model/byte_stream.h"

namespace tracer::isdn {

// The frame type whose payload is a Q.931 message without its protocol discriminator.
inline constexpr uint8_t kSignalWithoutDiscriminator = 2;

// The decoded message of a frame's payload: signalType kSignalWithoutDiscriminator reads the
// message from its call reference length on (the header gets the Q.931 discriminator); any
// other type reads a complete message. Throws EPRIError (or a catalogue error) for a payload it
// cannot decode.
std::unique_ptr<TCustomQ931Packet> DecodeQ931Message(uint8_t signalType,
                                                     std::span<const uint8_t> payload,
                                                     const TStaticPackets& packets);

std::unique_ptr<TCustomQ931Packet> CreatePRIPacket(TByteStream& stream,
                                                   const TStaticPackets& packets);
// A decoded Q.931 message, or none when the stream has no octet left.
std::unique_ptr<TCustomQ931Packet> CreateQ931Packet(TByteStream& stream,
                                                    const TStaticPackets& packets);

}  // namespace tracer::isdn
