// M2PA, M2UA, M3UA and IUA messages: common header, then the parameters that carry signalling.
#include "pcapin/sigtran.h"

#include "decode/wire_format.h"
#include "pcapin/net_cursor.h"

namespace tracer::pcapin {

namespace {

// Message classes and types of the common header (RFC 4666 3.1.2, RFC 3331, RFC 4233, RFC 4165).
constexpr uint8_t kClassTransfer = 1;  // M3UA
constexpr uint8_t kClassQptm = 5;      // IUA
constexpr uint8_t kClassMaup = 6;      // M2UA
constexpr uint8_t kClassM2pa = 11;
constexpr uint8_t kTypeData = 1;

constexpr uint16_t kTagInterfaceId = 0x0001;
constexpr uint16_t kTagIuaProtocolData = 0x000E;
constexpr uint16_t kTagM2uaProtocolData1 = 0x0300;
constexpr uint16_t kTagM2uaProtocolData2 = 0x0301;  // TTC: a length octet before the SIO
constexpr uint16_t kTagM3uaProtocolData = 0x0210;
constexpr uint16_t kTagM3uaDraftData = 0x0002;  // early drafts: the MTP3 message itself

struct THeader {
  uint8_t Class = 0;
  uint8_t Type = 0;
};

// The common header; the cursor is left on the body, which ends where the header's length says.
bool ReadHeader(std::span<const uint8_t>& pdu, THeader& header, TPacketMessages& out) {
  TNetCursor cursor(pdu);
  uint8_t version = 0, reserved = 0;
  uint32_t length = 0;
  if (!cursor.U8(version) || !cursor.U8(reserved) || !cursor.U8(header.Class) ||
      !cursor.U8(header.Type) || !cursor.U32(length)) {
    out.Skip("truncated SIGTRAN header");
    return false;
  }
  if (version != 1) {
    out.Skip("unknown SIGTRAN version");
    return false;
  }
  if (length < 8 || length > pdu.size()) {
    out.Skip("SIGTRAN message longer than its chunk");
    return false;
  }
  pdu = pdu.subspan(8, length - 8);
  return true;
}

// The common header of a message of the class with a type in [firstType, lastType]; any other
// message is noted as otherwise.
bool OpenMessage(std::span<const uint8_t>& pdu, uint8_t messageClass, uint8_t firstType,
                 uint8_t lastType, const char* otherwise, THeader& header, TPacketMessages& out) {
  if (!ReadHeader(pdu, header, out)) return false;
  if (header.Class != messageClass || header.Type < firstType || header.Type > lastType) {
    out.Skip(otherwise);
    return false;
  }
  return true;
}

// Calls visit(tag, value) for each parameter (tag, length, value, padding to four octets).
template <typename Visit>
bool ForEachParameter(std::span<const uint8_t> body, TPacketMessages& out, Visit visit) {
  TNetCursor cursor(body);
  while (cursor.Remaining() > 0) {
    uint16_t tag = 0, length = 0;
    std::span<const uint8_t> value;
    if (!cursor.U16(tag) || !cursor.U16(length) || length < 4 || !cursor.Take(length - 4u, value)) {
      out.Skip("truncated SIGTRAN parameter");
      return false;
    }
    visit(tag, value);
    cursor.Skip(static_cast<size_t>((4 - length % 4) % 4));
  }
  return true;
}

bool DecodeM3ua(uint16_t stream, std::span<const uint8_t> pdu, TPacketMessages& out) {
  THeader header;
  if (!OpenMessage(pdu, kClassTransfer, kTypeData, kTypeData, "M3UA management message", header,
                   out))
    return false;
  bool added = false, seen = false;
  const bool whole = ForEachParameter(pdu, out, [&](uint16_t tag, std::span<const uint8_t> value) {
    seen = seen || tag == kTagM3uaDraftData || tag == kTagM3uaProtocolData;
    if (tag == kTagM3uaDraftData) {
      out.Add(kSystemSS7, 0, stream, value);
      added = true;
      return;
    }
    if (tag != kTagM3uaProtocolData) return;
    TNetCursor cursor(value);
    uint32_t opc = 0, dpc = 0;
    uint8_t si = 0, ni = 0, mp = 0, sls = 0;
    if (!cursor.U32(opc) || !cursor.U32(dpc) || !cursor.U8(si) || !cursor.U8(ni) ||
        !cursor.U8(mp) || !cursor.U8(sls)) {
      out.Skip("truncated M3UA protocol data");
      return;
    }
    if (opc > 0x3FFF || dpc > 0x3FFF) {
      out.Skip("M3UA point code wider than 14 bits");
      return;
    }
    // SIO and the ITU routing label (DPC, OPC, SLS; little-endian), then the user part.
    const uint32_t label = dpc | opc << 14 | uint32_t{sls & 0x0Fu} << 28;
    TSignalMessage& message = out.Add(kSystemSS7, 0, stream);
    message.Payload = {static_cast<uint8_t>((ni & 3) << 6 | (mp & 3) << 4 | (si & 0x0F)),
                       static_cast<uint8_t>(label), static_cast<uint8_t>(label >> 8),
                       static_cast<uint8_t>(label >> 16), static_cast<uint8_t>(label >> 24)};
    const auto data = cursor.Rest();
    message.Payload.insert(message.Payload.end(), data.begin(), data.end());
    added = true;
  });
  if (whole && !seen) out.Skip("M3UA DATA without protocol data");
  return added;
}

// M2UA and IUA: the interface identifier (integer form; else the SCTP stream stands for it) and
// the first protocol-data parameter. A parameter of lengthPrefixedTag has a length octet first.
bool AddInterfaceMessage(std::span<const uint8_t> body, uint16_t stream, uint16_t dataTag,
                         uint16_t lengthPrefixedTag, uint8_t systemType, uint8_t direction,
                         const char* without, TPacketMessages& out) {
  uint16_t channel = stream;
  std::span<const uint8_t> data;
  bool found = false;
  ForEachParameter(body, out, [&](uint16_t tag, std::span<const uint8_t> value) {
    if (tag == kTagInterfaceId && value.size() == 4) {
      channel = static_cast<uint16_t>(value[2] << 8 | value[3]);
    } else if (!found && tag == dataTag) {
      data = value;
      found = true;
    } else if (!found && tag == lengthPrefixedTag && !value.empty()) {
      data = value.subspan(1);
      found = true;
    }
  });
  if (!found || data.empty()) {
    out.Skip(without);
    return false;
  }
  out.Add(systemType, direction, channel, data);
  return true;
}

bool DecodeM2ua(uint16_t stream, std::span<const uint8_t> pdu, TPacketMessages& out) {
  THeader header;
  if (!OpenMessage(pdu, kClassMaup, kTypeData, kTypeData, "M2UA management message", header, out))
    return false;
  return AddInterfaceMessage(pdu, stream, kTagM2uaProtocolData1, kTagM2uaProtocolData2, kSystemSS7,
                             0, "M2UA DATA without protocol data", out);
}

bool DecodeIua(uint16_t stream, std::span<const uint8_t> pdu, TPacketMessages& out) {
  THeader header;
  // Data and Unit Data, request (ASP to the link) or indication (from the link).
  if (!OpenMessage(pdu, kClassQptm, 1, 4, "IUA management message", header, out)) return false;
  const uint8_t direction = header.Type % 2;  // requests are odd
  return AddInterfaceMessage(pdu, stream, kTagIuaProtocolData, 0, kSystemISDN, direction,
                             "IUA message without protocol data", out);
}

bool DecodeM2pa(uint16_t stream, std::span<const uint8_t> pdu, TPacketMessages& out) {
  THeader header;
  if (!OpenMessage(pdu, kClassM2pa, kTypeData, kTypeData, "M2PA link status", header, out))
    return false;
  // BSN and FSN (four octets each), then the priority octet and the MTP3 message.
  TNetCursor cursor(pdu);
  if (!cursor.Skip(9) || cursor.Remaining() == 0) {
    out.Skip("M2PA user data without a message");
    return false;
  }
  out.Add(kSystemSS7, 0, stream, cursor.Rest());
  return true;
}

}  // namespace

uint32_t PpidOfPorts(uint16_t sourcePort, uint16_t destinationPort) {
  for (const uint16_t port : {destinationPort, sourcePort}) {
    switch (port) {
      case 2904:
        return kPpidM2ua;
      case 2905:
        return kPpidM3ua;
      case 3565:
        return kPpidM2pa;
      case 9900:
        return kPpidIua;
      default:
        break;
    }
  }
  return 0;
}

bool DecodeSigtran(uint32_t ppid, uint16_t stream, std::span<const uint8_t> pdu,
                   TPacketMessages& out) {
  switch (ppid) {
    case kPpidM3ua:
      return DecodeM3ua(stream, pdu, out);
    case kPpidM2ua:
      return DecodeM2ua(stream, pdu, out);
    case kPpidM2pa:
      return DecodeM2pa(stream, pdu, out);
    case kPpidIua:
      return DecodeIua(stream, pdu, out);
    default:
      out.Skip("SCTP payload that is not SS7 or ISDN signalling");
      return false;
  }
}

}  // namespace tracer::pcapin
