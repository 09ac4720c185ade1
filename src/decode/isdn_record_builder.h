// The ISDN record builder: has the payload of an ISDN frame decoded (isdn::DecodeQ931Message)
// and appends the call reference, Table and one line per decoded field, or the decode-error lines
// with a dump of the elements. No decoding error escapes.
#pragma once

#include <cstdint>
#include <span>

#include "decode/message_record.h"
#include "isdn/catalogue.h"
#include "isdn/q931_packet.h"

namespace tracer {

// signalType 1 or 3: a complete Q.931 message; 2: the message without its protocol
// discriminator.
void BuildISDNRecord(uint8_t signalType, std::span<const uint8_t> payload,
                     const isdn::Catalogue& catalogue, TMessageRecord& record);

// Table, then element__field lines of every present element; nothing for no packet.
void AddQ931Fields(const isdn::TCustomQ931Packet* packet, TMessageRecord& record);

}  // namespace tracer
