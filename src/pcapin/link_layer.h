// From a captured packet of a given link type to the signalling messages it carries: SS7 links
// (MTP2, MTP2 with pseudo-header, MTP3), ISDN D-channels (LAPD, Linux LAPD) and IP links
// (Ethernet, Linux cooked v1 and v2, raw IPv4/IPv6, BSD loopback) carrying SCTP.
#pragma once

#include <cstdint>
#include <span>

#include "pcapin/signal_message.h"

namespace tracer::pcapin {

// Whether packets of this libpcap link type (DLT_ value) can carry signalling we read.
bool IsSupportedLinkType(int linkType);

// Adds the messages of one packet to out (cleared first); out.Reason says why there are none.
void DecodeLinkPacket(int linkType, std::span<const uint8_t> packet, TPacketMessages& out);

// The layers below IP and the signalling links, one by one.
void DecodeMtp2(std::span<const uint8_t> frame, bool extendedSequence, uint8_t direction,
                uint16_t channel, TPacketMessages& out);
void DecodeLapd(std::span<const uint8_t> frame, uint8_t direction, TPacketMessages& out);

}  // namespace tracer::pcapin
