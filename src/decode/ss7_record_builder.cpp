#include "decode/ss7_record_builder.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "common/hex_string.h"
#include "decode/parameter_fields.h"
#include "decode/wire_format.h"
#include "ss7/factory.h"

namespace tracer {

namespace {

static_assert(ss7::kSignalIsupFromCic == kFrameShortForm);

constexpr size_t kLabelEnd = 5;  // SIO and the four label octets

// The octets from `offset` on; none when the payload is shorter.
std::span<const uint8_t> From(std::span<const uint8_t> payload, size_t offset) {
  return payload.size() > offset ? payload.subspan(offset) : std::span<const uint8_t>();
}

// SLTM and SLTA: their descriptions and the octets after the heading code (length octet and
// pattern) as received. Any other heading code is a decode error.
void AddLinkTestLines(const ss7::TTestPacketL4& packet, std::span<const uint8_t> payload,
                      TMessageRecord& record) {
  const char* descr2;
  if (packet.HeadingCode == ss7::kHeadingSltm) {
    descr2 = "SLTM, Signalling Link Test Message";
  } else if (packet.HeadingCode == ss7::kHeadingSlta) {
    descr2 = "SLTM, Signalling Link Test Acknowledge";
  } else {
    record.AddStrField("Descr", "Test Subsystem Message");
    throw std::runtime_error("Unknown test subsystem message code");
  }
  record.AddStrField("Descr", packet.GetDescription());
  record.AddStrField("Descr2", descr2);
  record.AddStrField({descr2, ".Pattern"}, HexText(From(payload, kLabelEnd + 1), true));
}

}  // namespace

void AddIsupFields(const ss7::TCustomIsupPacket* packet, TMessageRecord& record) {
  if (packet != nullptr) capture_detail::AddParameterFields(*packet, ss7::fkDigits, record);
}

void BuildSS7Record(uint8_t signalType, std::span<const uint8_t> payload,
                    const ss7::Catalogue& catalogue, TMessageRecord& record) {
  try {
    const std::unique_ptr<ss7::TCustomPacketL4> packet =
        ss7::DecodeSignalUnit(signalType, payload, catalogue.Packets());
    if (!packet) return;
    if (signalType == kFrameSignalling) {
      record.AddUIntField({"OPC"}, ss7::LabelOPC(packet->RoutingLabel));
      record.AddUIntField({"DPC"}, ss7::LabelDPC(packet->RoutingLabel));
      record.AddUIntField({"SLS_SLC"}, ss7::LabelSLS(packet->RoutingLabel));
      record.AddUIntField({"NetworkIndicator"}, packet->SIO >> 6);
    }
    if (const auto* isup = dynamic_cast<const ss7::TCustomIsupPacket*>(packet.get())) {
      record.AddUIntField({"CIC"}, isup->CIC);
      AddIsupFields(isup, record);
    } else if (const auto* test = dynamic_cast<const ss7::TTestPacketL4*>(packet.get())) {
      AddLinkTestLines(*test, payload, record);
    } else {
      // Network management messages have no table of their own.
      throw std::runtime_error("Unsupported subsystem code " + std::to_string(packet->Subsystem()));
    }
  } catch (const std::exception& e) {
    record.AddStrField("Descr", "Decode Error");
    record.AddStrField({"Descr2"}, std::string("Error: ") + e.what());
    // The message after its label; an ISUP message alone from its CIC on.
    const auto message = signalType == ss7::kSignalIsupFromCic ? payload : From(payload, kLabelEnd);
    record.AddStrField("Descr3", "Message Dump: " + HexText(message, true));
  }
}

}  // namespace tracer
