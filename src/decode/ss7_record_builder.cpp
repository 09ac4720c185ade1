#include "capture/ss7_record_builder.h"

#include <climits>
#include <exception>
#include <stdexcept>

#include "capture/parameter_fields.h"
#include "common/hex_string.h"
#include "ss7/factory.h"

namespace tracer {

void AddIsupFields(const ss7::TCustomIsupPacket* packet, TMessageRecord& record) {
  if (packet != nullptr) capture_detail::AddParameterFields(*packet, ss7::fkDigits, record);
}

void BuildSS7Record(uint8_t signalType, std::span<const uint8_t> payload, TMessageRecord& record) {
  THexString frame(false);
  if (signalType == 2) {
    static constexpr uint8_t kIsupPrefix[5] = {0xC5, 0, 0, 0, 0};
    frame.Data.reserve(sizeof kIsupPrefix + payload.size());
    frame.Data.assign(reinterpret_cast<const char*>(kIsupPrefix), sizeof kIsupPrefix);
    frame.Data.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  } else {
    frame.SetBuffer(payload.data(), payload.size());
  }
  frame.Spaced = true;
  try {
    const std::unique_ptr<ss7::TCustomPacketL4> packet = ss7::CreateL4PacketFromHex(frame);
    if (!packet) return;
    if (signalType == 1) {
      record.AddUIntField({"OPC"}, ss7::LabelOPC(packet->RoutingLabel));
      record.AddUIntField({"DPC"}, ss7::LabelDPC(packet->RoutingLabel));
      record.AddUIntField({"SLS_SLC"}, ss7::LabelSLS(packet->RoutingLabel));
      record.AddUIntField({"NetworkIndicator"}, packet->SIO >> 6);
    }
    const uint8_t subsystem = packet->Subsystem();
    const auto* isup =
        subsystem == 5 ? dynamic_cast<const ss7::TCustomIsupPacket*>(packet.get()) : nullptr;
    if (isup != nullptr) record.AddUIntField({"CIC"}, isup->CIC);
    if (subsystem != 1 && subsystem != 5) {
      throw std::runtime_error("Unsupported subsystem code " + std::to_string(subsystem));
    }
    if (subsystem == 1) {
      const uint8_t heading = frame.Count() > 5 ? frame.Bytes(5) : 0;
      const char* descr;
      const char* descr2;
      if (heading == 0x11) {
        descr = "SLTM";
        descr2 = "SLTM, Signalling Link Test Message";
      } else if (heading == 0x21) {
        descr = "SLTA";
        descr2 = "SLTM, Signalling Link Test Acknowledge";
      } else {
        record.AddStrField("Descr", "Test Subsystem Message");
        throw std::runtime_error("Unknown test subsystem message code");
      }
      record.AddStrField("Descr", descr);
      record.AddStrField("Descr2", descr2);
      record.AddStrField({descr2, ".Pattern"}, frame.TextRange(6, INT_MAX));
      return;
    }
    AddIsupFields(isup, record);
  } catch (const std::exception& e) {
    record.AddStrField("Descr", "Decode Error");
    record.AddStrField({"Descr2"}, std::string("Error: ") + e.what());
    record.AddStrField("Descr3", "Message Dump: " + frame.TextRange(5, INT_MAX));
  }
}

}  // namespace tracer
