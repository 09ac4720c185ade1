// The SIGTRAN adaptation layers that carry SS7 and ISDN signalling in SCTP: M2PA, M2UA, M3UA
// (RFC 4666 Protocol Data, and the older draft parameter that holds the whole MTP3 message) and
// IUA.
#pragma once

#include <cstdint>
#include <span>

#include "pcapin/signal_message.h"

namespace tracer::pcapin {

// SCTP payload protocol identifiers.
inline constexpr uint32_t kPpidIua = 1;
inline constexpr uint32_t kPpidM2ua = 2;
inline constexpr uint32_t kPpidM3ua = 3;
inline constexpr uint32_t kPpidM2pa = 5;

// The adaptation layer of a DATA chunk whose identifier is 0 (unspecified), by the registered
// SCTP ports; 0 when neither port is one of them.
uint32_t PpidOfPorts(uint16_t sourcePort, uint16_t destinationPort);

// Adds the message of one adaptation-layer PDU (the user data of one DATA chunk); stream is
// the SCTP stream. Returns false (with a reason noted) when the PDU carries no signalling.
bool DecodeSigtran(uint32_t ppid, uint16_t stream, std::span<const uint8_t> pdu,
                   TPacketMessages& out);

}  // namespace tracer::pcapin
