// The ISDN message factory: checks the four header octets and decodes the Q.931 message
// through the ISDN catalogue.
#pragma once

#include <memory>

#include "common/hex_string.h"
#include "isdn/catalogue.h"
#include "isdn/q931_packet.h"
#include "model/byte_stream.h"

namespace tracer::isdn {

std::unique_ptr<TCustomQ931Packet> CreatePRIPacket(TByteStream& stream,
                                                   const TStaticPackets& packets);
std::unique_ptr<TCustomQ931Packet> CreatePRIPacketFromHex(const THexString& frame,
                                                          const TStaticPackets& packets);
// A decoded Q.931 message, or none when the stream has no octet left.
std::unique_ptr<TCustomQ931Packet> CreateQ931Packet(TByteStream& stream,
                                                    const TStaticPackets& packets);

}  // namespace tracer::isdn
