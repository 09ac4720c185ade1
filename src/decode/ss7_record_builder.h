// The SS7 record builder: has the payload of an SS7 frame decoded (ss7::DecodeSignalUnit) and
// appends the lines that describe the message (routing label, CIC, Table and one line per
// decoded field, or the link test lines), or the decode-error lines with a dump. No decoding
// error escapes.
#pragma once

#include <cstdint>
#include <span>

#include "decode/message_record.h"
#include "ss7/catalogue.h"
#include "ss7/isup_packet.h"

namespace tracer {

// signalType 1: payload = SIO, label, message (label lines written); 2: an ISUP message alone,
// from its CIC on; 3: as 1 without the label lines.
void BuildSS7Record(uint8_t signalType, std::span<const uint8_t> payload,
                    const ss7::Catalogue& catalogue, TMessageRecord& record);

// Table, then parameter__field lines of every present parameter; nothing for no packet.
void AddIsupFields(const ss7::TCustomIsupPacket* packet, TMessageRecord& record);

}  // namespace tracer
