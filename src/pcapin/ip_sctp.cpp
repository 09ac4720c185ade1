// IP headers (IPv4 options, IPv6 extension headers, fragments), the SCTP common header and its
// chunks.
#include "pcapin/ip_sctp.h"

#include "pcapin/net_cursor.h"
#include "pcapin/sigtran.h"

namespace tracer::pcapin {

namespace {
// Strips the IP and SCTP headers from a packet and passes the user data of its DATA chunks to
// DecodeSigtran. DecodeIP picks the version, DecodeIPv4 or DecodeIPv6 finds where the transport
// starts and ends, and DecodeSctp walks the chunks. Nothing is reassembled: fragments, of IP or of
// SCTP messages, are skipped with a reason. Results and reasons both go into the caller's
// TPacketMessages, which is not cleared here.
constexpr uint8_t kProtocolSctp = 132;
constexpr uint8_t kChunkData = 0;
constexpr uint8_t kDataUnfragmented = 0x03;  // B and E flags
}  // namespace

void DecodeIP(std::span<const uint8_t> packet, TPacketMessages& out) {
  if (packet.empty()) {
    out.Skip("empty IP packet");
    return;
  }
  switch (packet[0] >> 4) {
    case 4:
      DecodeIPv4(packet, out);
      break;
    case 6:
      DecodeIPv6(packet, out);
      break;
    default:
      out.Skip("not an IP packet");
  }
}

void DecodeIPv4(std::span<const uint8_t> packet, TPacketMessages& out) {
  TNetCursor cursor(packet);
  uint8_t versionIhl = 0, tos = 0, ttl = 0, protocol = 0;
  uint16_t totalLength = 0, id = 0, fragment = 0;
  if (!cursor.U8(versionIhl) || !cursor.U8(tos) || !cursor.U16(totalLength) || !cursor.U16(id) ||
      !cursor.U16(fragment) || !cursor.U8(ttl) || !cursor.U8(protocol)) {
    out.Skip("truncated IPv4 header");
    return;
  }
  // The low nibble counts 32-bit words: 5 gives the minimum of 20 octets, 6 gives 24 with one word
  // of options.
  const size_t headerLength = size_t{versionIhl & 0x0Fu} * 4;
  if (headerLength < 20 || headerLength > packet.size()) {
    out.Skip("truncated IPv4 header");
    return;
  }
  if (protocol != kProtocolSctp) {
    out.Skip("not SCTP");
    return;
  }
  // The mask leaves out the don't-fragment bit: 0x4000 passes, while 0x2000 (more fragments) or
  // any offset is skipped.
  if ((fragment & 0x3FFF) != 0) {  // more fragments, or not the first
    out.Skip("fragmented IP packet");
    return;
  }
  // Ethernet may pad a short packet; the total length says where it ends.
  if (totalLength < headerLength || totalLength > packet.size()) {
    out.Skip("IP packet shorter than its length");
    return;
  }
  DecodeSctp(packet.subspan(headerLength, totalLength - headerLength), out);
}

void DecodeIPv6(std::span<const uint8_t> packet, TPacketMessages& out) {
  TNetCursor cursor(packet);
  uint32_t first = 0;
  uint16_t payloadLength = 0;
  uint8_t next = 0, hops = 0;
  // The 32 octets skipped are the source and destination addresses, which completes the fixed
  // header of 40.
  if (!cursor.U32(first) || !cursor.U16(payloadLength) || !cursor.U8(next) || !cursor.U8(hops) ||
      !cursor.Skip(32)) {
    out.Skip("truncated IPv6 header");
    return;
  }
  // Hop-by-hop, routing, destination options and fragment headers before the transport.
  for (;;) {
    if (next == 0 || next == 43 || next == 60) {
      uint8_t following = 0, length = 0;
      // The length counts units of 8 octets beyond the first 8, two of which are already read:
      // length 1 skips 14 more, 16 in all.
      if (!cursor.U8(following) || !cursor.U8(length) || !cursor.Skip(6 + size_t{length} * 8)) {
        out.Skip("truncated IPv6 extension header");
        return;
      }
      next = following;
    } else if (next == 44) {
      uint8_t following = 0, reserved = 0;
      uint16_t offsetFlags = 0;
      if (!cursor.U8(following) || !cursor.U8(reserved) || !cursor.U16(offsetFlags) ||
          !cursor.Skip(4)) {
        out.Skip("truncated IPv6 fragment header");
        return;
      }
      // The mask covers the offset and the more-fragments bit but not the two reserved bits. A
      // fragment header with both at zero holds a whole packet, so the walk goes on.
      if ((offsetFlags & 0xFFF9) != 0) {
        out.Skip("fragmented IP packet");
        return;
      }
      next = following;
    } else {
      break;
    }
  }
  if (next != kProtocolSctp) {
    out.Skip("not SCTP");
    return;
  }
  const size_t transport = cursor.Position();
  // The payload length includes the extension headers but not the fixed header. With a payload
  // length of 100 and one 8-octet extension, end is 140, transport is 48 and SCTP gets 92 octets.
  const size_t end = 40 + size_t{payloadLength};
  if (end < transport || end > packet.size()) {
    out.Skip("IP packet shorter than its length");
    return;
  }
  DecodeSctp(packet.subspan(transport, end - transport), out);
}

void DecodeSctp(std::span<const uint8_t> segment, TPacketMessages& out) {
  TNetCursor cursor(segment);
  uint16_t sourcePort = 0, destinationPort = 0;
  if (!cursor.U16(sourcePort) || !cursor.U16(destinationPort) || !cursor.Skip(8)) {
    out.Skip("truncated SCTP header");
    return;
  }
  bool anyData = false;
  while (cursor.Remaining() > 0) {
    uint8_t type = 0, flags = 0;
    uint16_t length = 0;
    std::span<const uint8_t> value;
    // The chunk length includes its own 4-octet header, so a smaller value must be refused before
    // the subtraction.
    if (!cursor.U8(type) || !cursor.U8(flags) || !cursor.U16(length) || length < 4 ||
        !cursor.Take(length - 4u, value)) {
      out.Skip("truncated SCTP chunk");
      return;
    }
    // Padding to a multiple of 4 is not part of the length: 17 skips 3 octets, 16 skips none.
    cursor.Skip(static_cast<size_t>((4 - length % 4) % 4));
    if (type != kChunkData) continue;
    anyData = true;
    TNetCursor data(value);
    uint32_t tsn = 0, ppid = 0;
    uint16_t stream = 0, sequence = 0;
    if (!data.U32(tsn) || !data.U16(stream) || !data.U16(sequence) || !data.U32(ppid)) {
      out.Skip("truncated SCTP DATA chunk");
      continue;
    }
    // Both flags set means that the chunk holds a whole user message. Otherwise just this chunk is
    // passed over, and later ones are still decoded.
    if ((flags & kDataUnfragmented) != kDataUnfragmented) {
      out.Skip("fragmented SCTP user message");
      continue;
    }
    // Zero means that the sender named no payload protocol, so the ports decide.
    if (ppid == 0) ppid = PpidOfPorts(sourcePort, destinationPort);
    DecodeSigtran(ppid, stream, data.Rest(), out);
  }
  if (!anyData) out.Skip("SCTP packet without DATA chunk");
}

}  // namespace tracer::pcapin
