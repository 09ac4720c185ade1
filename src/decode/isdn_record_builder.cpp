/*
 * Adds the ISDN part of a record after the common lines. The packet lives only for the call, its
 * fields being written to the record before it is released, and a failure on the way is turned
 * into descriptive lines.
 */
#include "decode/isdn_record_builder.h"

#include <exception>
#include <string>

#include "common/hex_string.h"
#include "decode/parameter_fields.h"
#include "decode/wire_format.h"
#include "isdn/factory.h"

namespace tracer {

// The frame's signalType is passed straight to the isdn code, so both constants have to agree.
static_assert(isdn::kSignalWithoutDiscriminator == kFrameShortForm);

void AddQ931Fields(const isdn::TCustomQ931Packet* packet, TMessageRecord& record) {
  if (packet != nullptr) capture_detail::AddParameterFields(*packet, isdn::fkAscii, record);
}

void BuildISDNRecord(uint8_t signalType, std::span<const uint8_t> payload,
                     const isdn::Catalogue& catalogue, TMessageRecord& record) {
  try {
    const std::unique_ptr<isdn::TCustomQ931Packet> packet =
        isdn::DecodeQ931Message(signalType, payload, catalogue.Packets());
    // No packet is not an error: the record simply gets no ISDN lines.
    if (!packet) return;
    record.AddUIntField({"CallReference__Value"}, isdn::CallRefValue(packet->PRIHeader));
    record.AddUIntField({"CallReference__Direction"}, isdn::CallRefFlag(packet->PRIHeader));
    AddQ931Fields(packet.get(), record);
  } catch (const std::exception& e) {
    // Lines added before the exception stay in the record, ahead of these.
    record.AddStrField("Descr", "Decode Error");
    record.AddStrField({"Descr2"}, std::string("Error: ") + e.what());
    // The elements: the octets after the header and the message type (one octet fewer in a
    // frame without the protocol discriminator).
    const size_t elements = signalType == isdn::kSignalWithoutDiscriminator ? 4 : 5;
    // subspan past the end is undefined, so a short payload gives an empty dump. A 12-octet
    // payload with the discriminator dumps its last 7 octets.
    const auto dump =
        payload.size() > elements ? payload.subspan(elements) : std::span<const uint8_t>();
    record.AddStrField("Descr3", "Message Dump: " + HexText(dump, true));
  }
}

}  // namespace tracer
