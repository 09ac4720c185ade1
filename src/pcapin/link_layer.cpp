// Link-layer headers of the supported link types.
#include "pcapin/link_layer.h"

#include <pcap/dlt.h>

#include <algorithm>

#include "decode/wire_format.h"
#include "pcapin/ip_sctp.h"
#include "pcapin/net_cursor.h"

namespace tracer::pcapin {

namespace {

// Removes the link-layer header of a captured packet and finds the signalling behind it.
// DecodeLinkPacket clears the result and chooses a decoder by link type. Ethernet, Linux cooked
// and loopback packets go on to the IP decoders, while MTP2 and LAPD frames are unpacked here and
// added as SS7 or ISDN messages. A decoder that finds nothing usable records a reason with Skip
// instead of throwing.
constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr uint16_t kEtherIPv6 = 0x86DD;
constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint16_t kEtherQinQ = 0x88A8;
constexpr uint16_t kLinuxPacketOutgoing = 4;
constexpr uint8_t kQ931Discriminator = 0x08;

void DecodeEtherType(uint16_t type, std::span<const uint8_t> payload, TPacketMessages& out) {
  if (type == kEtherIPv4 || type == kEtherIPv6) {
    // DecodeIP tells the version from the packet itself, so both types share one path.
    DecodeIP(payload, out);
  } else {
    out.Skip("not IP");
  }
}

void DecodeEthernet(std::span<const uint8_t> packet, TPacketMessages& out) {
  TNetCursor cursor(packet);
  uint16_t type = 0;
  // The two 6-octet addresses come before the type.
  if (!cursor.Skip(12) || !cursor.U16(type)) {
    out.Skip("truncated Ethernet header");
    return;
  }
  // Tags may be nested, so this repeats until a type that is no tag. Two octets of tag control
  // stand before the next type.
  while (type == kEtherVlan || type == kEtherQinQ) {
    if (!cursor.Skip(2) || !cursor.U16(type)) {
      out.Skip("truncated VLAN tag");
      return;
    }
  }
  DecodeEtherType(type, cursor.Rest(), out);
}

// Linux cooked headers: v1 (16 octets: packet type, address type, address length, address (8),
// protocol) and v2 (20 octets: protocol, reserved, interface index, address type, packet type,
// address length, address (8)).
void DecodeLinuxCooked(std::span<const uint8_t> packet, size_t protocolOffset, size_t headerLength,
                       TPacketMessages& out) {
  TNetCursor cursor(packet);
  uint16_t type = 0;
  // The last skip covers what follows the protocol field: 16 - 14 - 2 = 0 octets for v1, 20 - 0 -
  // 2 = 18 for v2.
  if (!cursor.Skip(protocolOffset) || !cursor.U16(type) ||
      !cursor.Skip(headerLength - protocolOffset - 2)) {
    out.Skip("truncated Linux cooked header");
    return;
  }
  DecodeEtherType(type, cursor.Rest(), out);
}

// BSD loopback: the address family in four octets, host order (DLT_NULL) or network order
// (DLT_LOOP).
void DecodeLoopback(std::span<const uint8_t> packet, TPacketMessages& out) {
  TNetCursor cursor(packet);
  uint32_t family = 0;
  if (!cursor.U32(family)) {
    out.Skip("truncated loopback header");
    return;
  }
  // Address families are small numbers, so a large value shows that the octets were read in
  // reverse: 0x1E000000 becomes 30.
  if (family > 0xFFFF) family = (family >> 24) | (family >> 8 & 0xFF00);  // the other byte order
  // The number for IPv6 differs between systems, hence several values; DecodeIP finds the version
  // anyway.
  if (family == 2 || family == 24 || family == 28 || family == 30) {
    DecodeIP(cursor.Rest(), out);
  } else {
    out.Skip("not IP");
  }
}

// vISDN's Linux LAPD: a Linux cooked header, then the LAPD frame.
void DecodeLinuxLapd(std::span<const uint8_t> packet, TPacketMessages& out) {
  TNetCursor cursor(packet);
  uint16_t packetType = 0;
  // Together these take the 16 octets of the cooked header.
  if (!cursor.U16(packetType) || !cursor.Skip(14)) {
    out.Skip("truncated Linux LAPD header");
    return;
  }
  // Direction 1 is a frame sent by the capturing host, 0 any other packet type;
  // DecodeMtp2WithHeader uses the same values.
  DecodeLapd(cursor.Rest(), packetType == kLinuxPacketOutgoing ? 1 : 0, out);
}

// The MTP2 pseudo-header: sent, Annex A used, link number (network order).
void DecodeMtp2WithHeader(std::span<const uint8_t> packet, TPacketMessages& out) {
  TNetCursor cursor(packet);
  uint8_t sent = 0, annexA = 0;
  uint16_t link = 0;
  if (!cursor.U8(sent) || !cursor.U8(annexA) || !cursor.U16(link)) {
    out.Skip("truncated MTP2 pseudo-header");
    return;
  }
  DecodeMtp2(cursor.Rest(), annexA == 1, sent != 0 ? 1 : 0, link, out);
}

}  // namespace

void DecodeMtp2(std::span<const uint8_t> frame, bool extendedSequence, uint8_t direction,
                uint16_t channel, TPacketMessages& out) {
  // BSN, FSN and the length indicator: one octet each, or (Annex A) two octets each.
  TNetCursor cursor(frame);
  size_t length = 0;
  if (extendedSequence) {
    uint16_t li = 0;
    if (!cursor.Skip(4) || !cursor.U16(li)) {
      out.Skip("truncated MTP2 header");
      return;
    }
    length = li & 0x01FF;
  } else {
    uint8_t li = 0;
    if (!cursor.Skip(2) || !cursor.U8(li)) {
      out.Skip("truncated MTP2 header");
      return;
    }
    // The upper two bits of the octet are not part of the length.
    length = li & 0x3F;
  }
  // The length indicator gives the kind of signal unit: 0 is fill-in, 1 or 2 link status, and from
  // 3 on it carries a message.
  if (length < 3) {
    out.Skip(length == 0 ? "MTP2 fill-in signal unit" : "MTP2 link status signal unit");
    return;
  }
  // A length indicator below its maximum tells where the message ends (a check sequence may
  // follow).
  std::span<const uint8_t> message = cursor.Rest();
  // The maximum stands for that length or more, so it cannot tell where the message ends. In the
  // basic format, an indicator of 20 with 22 octets left drops the last two, while 63 with 100
  // left keeps all 100.
  const size_t maximum = extendedSequence ? 0x1FF : 0x3F;
  if (message.size() < std::min(length, maximum)) {
    out.Skip("MTP2 signal unit shorter than its length indicator");
    return;
  }
  if (length < maximum) message = message.first(length);
  out.Add(kSystemSS7, direction, channel, message);
}

void DecodeLapd(std::span<const uint8_t> frame, uint8_t direction, TPacketMessages& out) {
  TNetCursor cursor(frame);
  uint8_t sapiOctet = 0, teiOctet = 0, control = 0;
  if (!cursor.U8(sapiOctet) || !cursor.U8(teiOctet) || !cursor.U8(control)) {
    out.Skip("truncated LAPD header");
    return;
  }
  // A clear lowest bit marks an information frame. Otherwise the mask ignores the poll bit, so
  // both 0x03 and 0x13 pass as UI, which has no second control octet to skip.
  if ((control & 0x01) == 0) {
    cursor.Skip(1);  // information frame: a second control octet
  } else if ((control & 0xEF) != 0x03) {
    out.Skip("LAPD frame without information");  // supervisory, or unnumbered other than UI
    return;
  }
  // The SAPI is the upper six bits; the two below do not matter here, so 0x00 and 0x02 both pass.
  if (sapiOctet >> 2 != 0) {
    out.Skip("LAPD frame of a SAPI other than call control");
    return;
  }
  const auto message = cursor.Rest();
  // The emptiness test must come first, as the frame may end right after its control field.
  if (message.empty() || message[0] != kQ931Discriminator) {
    out.Skip("LAPD information that is not Q.931");
    return;
  }
  out.Add(kSystemISDN, direction, 0, message);
}

// Keep this list in step with the cases of DecodeLinkPacket: a type missing here is refused when
// the capture is opened, and one missing there has all its packets skipped.
bool IsSupportedLinkType(int linkType) {
  switch (linkType) {
    case DLT_MTP2:
    case DLT_MTP2_WITH_PHDR:
    case DLT_MTP3:
    case DLT_LAPD:
    case DLT_LINUX_LAPD:
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
    case DLT_NULL:
    case DLT_LOOP:
      return true;
    default:
      return false;
  }
}

void DecodeLinkPacket(int linkType, std::span<const uint8_t> packet, TPacketMessages& out) {
  // The decoders below just add to the list, so without this the messages of the previous packet
  // would stay in it.
  out.Clear();
  switch (linkType) {
    case DLT_MTP2:
      // The bare frame tells neither direction nor link, so both are 0, and the basic sequence
      // format is assumed.
      DecodeMtp2(packet, false, 0, 0, out);
      break;
    case DLT_MTP2_WITH_PHDR:
      DecodeMtp2WithHeader(packet, out);
      break;
    case DLT_MTP3:
      if (packet.empty()) {
        out.Skip("empty MTP3 packet");
      } else {
        // The packet already starts at the MTP3 level, where DecodeMtp2 would leave it, so it is
        // added whole.
        out.Add(kSystemSS7, 0, 0, packet);
      }
      break;
    case DLT_LAPD:
      DecodeLapd(packet, 0, out);
      break;
    case DLT_LINUX_LAPD:
      DecodeLinuxLapd(packet, out);
      break;
    case DLT_EN10MB:
      DecodeEthernet(packet, out);
      break;
    case DLT_LINUX_SLL:
      // The protocol is the last field of the v1 header but the first of v2, hence the different
      // offsets.
      DecodeLinuxCooked(packet, 14, 16, out);
      break;
    case DLT_LINUX_SLL2:
      DecodeLinuxCooked(packet, 0, 20, out);
      break;
    case DLT_RAW:
      DecodeIP(packet, out);
      break;
    case DLT_IPV4:
      DecodeIPv4(packet, out);
      break;
    case DLT_IPV6:
      DecodeIPv6(packet, out);
      break;
    case DLT_NULL:
    case DLT_LOOP:
      DecodeLoopback(packet, out);
      break;
    default:
      out.Skip("link type without signalling");
  }
}

}  // namespace tracer::pcapin
