// The SS7 message factory: the service indicator of a frame selects MTP network management,
// a link test message or an ISUP message decoded through the catalogue.
#pragma once

#include <memory>

#include "common/hex_string.h"
#include "model/byte_stream.h"
#include "ss7/isup_packet.h"
#include "ss7/l4_packet.h"

namespace tracer::ss7 {

// A new packet of the class that fits the subsystem, loaded from the stream (at the SIO).
std::unique_ptr<TCustomPacketL4> CreateL4Packet(TByteStream& stream);
std::unique_ptr<TCustomPacketL4> CreateL4PacketFromHex(const THexString& frame);
// A decoded ISUP message, or none when the stream has no octet left.
std::unique_ptr<TCustomIsupPacket> CreateIsupPacket(TByteStream& stream);

}  // namespace tracer::ss7
