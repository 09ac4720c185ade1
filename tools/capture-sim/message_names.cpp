// Message type codes and their names.
#include "message_names.h"

#include <array>
#include <utility>

#include "sim_frame.h"

namespace tracer::sim {
namespace {

// Names a frame by walking through its header and payload to the one octet that holds the message
// type, then looking that octet up in a table. ClassifyFrame does the walk: frame type first, then
// system type, then an offset that depends on short or long form. It hands the octet to
// IsupMessageName or Q931MessageName, which search their tables through Find. Both return an empty
// string for an unlisted code, and OrOther turns that into the catch-all name, so the summary gets
// no empty name.
constexpr std::pair<uint8_t, const char*> kIsupNames[] = {
    {0x01, "IAM"}, {0x02, "SAM"}, {0x03, "INR"}, {0x04, "INF"}, {0x05, "COT"},  {0x06, "ACM"},
    {0x07, "CON"}, {0x08, "FOT"}, {0x09, "ANM"}, {0x0C, "REL"}, {0x0D, "SUS"},  {0x0E, "RES"},
    {0x10, "RLC"}, {0x11, "CCR"}, {0x12, "RSC"}, {0x13, "BLO"}, {0x14, "UBL"},  {0x15, "BLA"},
    {0x16, "UBA"}, {0x17, "GRS"}, {0x18, "CGB"}, {0x19, "CGU"}, {0x1A, "CGBA"}, {0x1B, "CGUA"},
    {0x1F, "FAR"}, {0x20, "FAA"}, {0x21, "FRJ"}, {0x24, "LPA"}, {0x28, "PAM"},  {0x29, "GRA"},
    {0x2A, "CQM"}, {0x2B, "CQR"}, {0x2C, "CPG"}, {0x2D, "USR"}, {0x2E, "UCIC"}, {0x2F, "CFN"},
    {0x30, "OLM"}, {0x31, "CRG"}, {0x32, "NRM"}, {0x33, "FAC"}, {0x34, "UPT"},  {0x35, "UPA"},
    {0x36, "IDR"}, {0x37, "IRS"}, {0x38, "SGM"}, {0x40, "LOP"}, {0x41, "APM"},  {0x42, "PRI"},
    {0x43, "SDN"}, {0xE9, "CRA"}, {0xEA, "CRM"},
};

// Entries are stored without the Q931_ prefix, which Q931MessageName adds: 0x05 comes out as
// Q931_SETUP.
constexpr std::pair<uint8_t, const char*> kQ931Names[] = {
    {0x01, "ALERTING"},
    {0x02, "CALL_PROCEEDING"},
    {0x03, "PROGRESS"},
    {0x05, "SETUP"},
    {0x07, "CONNECT"},
    {0x0D, "SETUP_ACKNOWLEDGE"},
    {0x0F, "CONNECT_ACKNOWLEDGE"},
    {0x20, "USER_INFORMATION"},
    {0x21, "SUSPEND_REJECT"},
    {0x22, "RESUME_REJECT"},
    {0x24, "HOLD"},
    {0x25, "SUSPEND"},
    {0x26, "RESUME"},
    {0x28, "HOLD_ACKNOWLEDGE"},
    {0x2D, "SUSPEND_ACKNOWLEDGE"},
    {0x2E, "RESUME_ACKNOWLEDGE"},
    {0x30, "HOLD_REJECT"},
    {0x31, "RETRIEVE"},
    {0x33, "RETRIEVE_ACKNOWLEDGE"},
    {0x37, "RETRIEVE_REJECT"},
    {0x45, "DISCONNECT"},
    {0x46, "RESTART"},
    {0x4D, "RELEASE"},
    {0x4E, "RESTART_ACKNOWLEDGE"},
    {0x5A, "RELEASE_COMPLETE"},
    {0x60, "SEGMENT"},
    {0x62, "FACILITY"},
    {0x64, "REGISTER"},
    {0x6E, "NOTIFY"},
    {0x75, "STATUS_ENQUIRY"},
    {0x79, "CONGESTION_CONTROL"},
    {0x7B, "INFORMATION"},
    {0x7D, "STATUS"},
};

// Scans linearly, so a table needs no sorting; if a code were listed twice, the first entry would
// win. A miss gives nullptr.
template <std::size_t N>
const char* Find(const std::pair<uint8_t, const char*> (&table)[N], uint8_t code) {
  for (const auto& [c, name] : table) {
    if (c == code) return name;
  }
  return nullptr;
}

std::string OrOther(std::string name) {
  return name.empty() ? kOtherName : name;
}

}  // namespace

std::string IsupMessageName(uint8_t code) {
  const char* name = Find(kIsupNames, code);
  return name ? name : "";
}

std::string Q931MessageName(uint8_t code) {
  const char* name = Find(kQ931Names, code);
  // The std::string around the prefix is needed because two C strings cannot be added.
  return name ? std::string("Q931_") + name : "";
}

std::string ClassifyFrame(std::span<const uint8_t> frame) {
  // This check must precede the header reads below, which index the frame without testing its
  // length.
  if (frame.size() < kFrameHeaderSize) return kOtherName;
  const uint8_t type = frame[kFrameTypeOffset];
  if (type == kFrameHeartbeat) return kHeartbeatName;
  if (type == kFrameStartInfo) return kStartInfoName;
  if (!IsSignallingFrame(type)) return kOtherName;
  const auto payload = frame.subspan(kFrameHeaderSize);
  switch (frame[kFrameSystemTypeOffset]) {
    case kSystemSS7:
      if (type == kFrameShortForm) {  // CIC (2), message type
        return payload.size() >= 3 ? OrOther(IsupMessageName(payload[2])) : kOtherName;
      }
      // SIO, label (4), CIC (2), message type; only the ISUP service indicator has a table
      if (payload.size() >= 8 && (payload[0] & 0x0F) == 5)
        return OrOther(IsupMessageName(payload[7]));
      // Reached by long frames that are too short or carry another service indicator: 0x85 & 0x0F
      // is 5 and passes the test above, 0x83 gives 3 and does not.
      return kOtherName;
    case kSystemISDN: {
      // discriminator, call reference length, two call reference octets, message type
      const std::size_t type_offset = type == kFrameShortForm ? 3 : 4;
      // The offset is an index, so offset 4 needs at least five octets. It is fixed for a
      // two-octet call reference; the length octet is not consulted.
      return payload.size() > type_offset ? OrOther(Q931MessageName(payload[type_offset]))
                                          : kOtherName;
    }
    default:
      return kOtherName;
  }
}

}  // namespace tracer::sim
