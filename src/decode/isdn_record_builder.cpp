#include "decode/isdn_record_builder.h"

#include <climits>
#include <exception>

#include "common/hex_string.h"
#include "decode/parameter_fields.h"
#include "isdn/factory.h"

namespace tracer {

void AddQ931Fields(const isdn::TCustomQ931Packet* packet, TMessageRecord& record) {
  if (packet != nullptr) capture_detail::AddParameterFields(*packet, isdn::fkAscii, record);
}

void BuildISDNRecord(uint8_t signalType, std::span<const uint8_t> payload,
                     const isdn::Catalogue& catalogue, TMessageRecord& record) {
  THexString frame(false);
  if (signalType == 2) {
    frame.Data.reserve(1 + payload.size());
    frame.Data.push_back('\x08');
    frame.Data.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  } else {
    frame.SetBuffer(payload.data(), payload.size());
  }
  frame.Spaced = true;
  try {
    const std::unique_ptr<isdn::TCustomQ931Packet> packet =
        isdn::CreatePRIPacketFromHex(frame, catalogue.Packets());
    if (!packet) return;
    record.AddUIntField({"CallReference__Value"}, isdn::CallRefValue(packet->PRIHeader));
    record.AddUIntField({"CallReference__Direction"}, isdn::CallRefFlag(packet->PRIHeader));
    AddQ931Fields(packet.get(), record);
  } catch (const std::exception& e) {
    record.AddStrField("Descr", "Decode Error");
    record.AddStrField({"Descr2"}, std::string("Error: ") + e.what());
    record.AddStrField("Descr3", "Message Dump: " + frame.TextRange(5, INT_MAX));
  }
}

}  // namespace tracer
