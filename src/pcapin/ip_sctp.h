// IPv4 and IPv6 packets carrying SCTP: every complete DATA chunk goes to its adaptation layer.
#pragma once

#include <cstdint>
#include <span>

#include "pcapin/signal_message.h"

namespace tracer::pcapin {

void DecodeIPv4(std::span<const uint8_t> packet, TPacketMessages& out);
void DecodeIPv6(std::span<const uint8_t> packet, TPacketMessages& out);
// An IP packet of either version, told by its first nibble.
void DecodeIP(std::span<const uint8_t> packet, TPacketMessages& out);
void DecodeSctp(std::span<const uint8_t> segment, TPacketMessages& out);

}  // namespace tracer::pcapin
