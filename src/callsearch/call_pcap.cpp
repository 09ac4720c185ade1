// The capture file of call messages: packets by protocol, classic pcap or pcapng.
#include "callsearch/call_pcap.h"

#include <algorithm>
#include <array>
#include <string>

#include "decode/wire_format.h"
#include "isdn/pri_packet.h"
#include "ss7/l4_packet.h"

namespace tracer::callsearch {

namespace {

constexpr uint8_t kServiceIsup = 5;
constexpr uint32_t kSnapLength = 65535;

// Linux LAPD cooked header: packet type, ARPHRD_LAPD, address length, 8 address octets,
// protocol ETH_P_LAPD; all big-endian.
constexpr uint16_t kLinuxPacketToUs = 0;
constexpr uint16_t kLinuxPacketOutgoing = 4;
constexpr uint16_t kArphrdLapd = 8445;
constexpr uint16_t kEthPLapd = 0x0030;
// LAPD: SAPI 0 (call control), TEI 0, unnumbered information.
constexpr uint8_t kLapdUi = 0x03;

void PutBig16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutLittle16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLittle32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint16_t LinkTypeOf(const PcapMessage& m) {
  return m.system_type == kSystemISDN ? kLinkTypeLinuxLapd : kLinkTypeMtp3;
}

void CheckCarried(const PcapMessage& m) {
  if (m.system_type != kSystemSS7 && m.system_type != kSystemISDN)
    throw PcapError("system type " + std::to_string(m.system_type) + " is neither SS7 nor ISDN");
  if (m.payload.empty()) throw PcapError("a message has no frame payload");
}

struct Stamp {
  uint32_t seconds;
  uint32_t micros;
};

Stamp StampOf(int64_t utc_us) {
  int64_t seconds = utc_us / 1000000;
  int64_t micros = utc_us % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  return {static_cast<uint32_t>(seconds), static_cast<uint32_t>(micros)};
}

std::vector<uint8_t> ClassicPcap(const std::vector<PcapMessage>& messages, uint16_t link_type) {
  std::vector<uint8_t> out;
  PutLittle32(out, 0xA1B2C3D4);  // microsecond times
  PutLittle16(out, 2);
  PutLittle16(out, 4);
  PutLittle32(out, 0);  // times are UTC
  PutLittle32(out, 0);
  PutLittle32(out, kSnapLength);
  PutLittle32(out, link_type);
  for (const PcapMessage& m : messages) {
    const std::vector<uint8_t> packet = PacketOf(m);
    const Stamp stamp = StampOf(m.utc_us);
    PutLittle32(out, stamp.seconds);
    PutLittle32(out, stamp.micros);
    PutLittle32(out, static_cast<uint32_t>(packet.size()));
    PutLittle32(out, static_cast<uint32_t>(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

// One pcapng block: type, total length, body padded to four octets, total length again.
void PutBlock(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint8_t>& body) {
  const size_t padded = (body.size() + 3) / 4 * 4;
  const auto total = static_cast<uint32_t>(12 + padded);
  PutLittle32(out, type);
  PutLittle32(out, total);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), padded - body.size(), 0);
  PutLittle32(out, total);
}

// pcapng: a section header, interface 0 for MTP3 and 1 for Linux LAPD, one enhanced packet block
// per message (microsecond times, the interfaces' default resolution).
std::vector<uint8_t> PcapNg(const std::vector<PcapMessage>& messages) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> body;
  PutLittle32(body, 0x1A2B3C4D);  // byte-order magic
  PutLittle16(body, 1);
  PutLittle16(body, 0);
  PutLittle32(body, 0xFFFFFFFF);  // section length not given
  PutLittle32(body, 0xFFFFFFFF);
  PutBlock(out, 0x0A0D0D0A, body);
  for (const uint16_t link_type : {kLinkTypeMtp3, kLinkTypeLinuxLapd}) {
    body.clear();
    PutLittle16(body, link_type);
    PutLittle16(body, 0);
    PutLittle32(body, kSnapLength);
    PutBlock(out, 1, body);
  }
  for (const PcapMessage& m : messages) {
    const std::vector<uint8_t> packet = PacketOf(m);
    const auto micros = static_cast<uint64_t>(m.utc_us);
    body.clear();
    PutLittle32(body, LinkTypeOf(m) == kLinkTypeMtp3 ? 0 : 1);
    PutLittle32(body, static_cast<uint32_t>(micros >> 32));
    PutLittle32(body, static_cast<uint32_t>(micros));
    PutLittle32(body, static_cast<uint32_t>(packet.size()));
    PutLittle32(body, static_cast<uint32_t>(packet.size()));
    body.insert(body.end(), packet.begin(), packet.end());
    PutBlock(out, 6, body);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> PacketOf(const PcapMessage& m) {
  CheckCarried(m);
  std::vector<uint8_t> packet;
  if (m.system_type == kSystemSS7) {
    if (m.signal_type == kFrameShortForm) {
      // ITU-T ISUP takes the SLS from the low bits of the CIC.
      const uint32_t label = ss7::MakeRoutingLabel(m.dpc, m.opc, m.payload[0] & 0x0Fu);
      const auto head =
          ss7::SioAndLabelOctets(ss7::MakeSIO(m.network_indicator, kServiceIsup), label);
      packet.assign(head.begin(), head.end());
    }
    packet.insert(packet.end(), m.payload.begin(), m.payload.end());
    return packet;
  }
  PutBig16(packet, m.direction == 1 ? kLinuxPacketOutgoing : kLinuxPacketToUs);
  PutBig16(packet, kArphrdLapd);
  PutBig16(packet, 0);
  packet.insert(packet.end(), 8, 0);
  PutBig16(packet, kEthPLapd);
  // A command: C/R set by the side the capture's "outgoing" direction stands for.
  packet.push_back(static_cast<uint8_t>(m.direction == 1 ? 0x02 : 0x00));  // SAPI 0, C/R, EA 0
  packet.push_back(0x01);                                                  // TEI 0, EA 1
  packet.push_back(kLapdUi);
  if (m.signal_type == kFrameShortForm) packet.push_back(isdn::kQ931Discriminator);
  packet.insert(packet.end(), m.payload.begin(), m.payload.end());
  return packet;
}

std::vector<uint8_t> CaptureFile(std::vector<PcapMessage> messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const PcapMessage& a, const PcapMessage& b) { return a.utc_us < b.utc_us; });
  for (const PcapMessage& m : messages) CheckCarried(m);
  const bool mixed = std::any_of(messages.begin(), messages.end(), [&](const PcapMessage& m) {
    return LinkTypeOf(m) != LinkTypeOf(messages.front());
  });
  if (mixed) return PcapNg(messages);
  return ClassicPcap(messages, messages.empty() ? kLinkTypeMtp3 : LinkTypeOf(messages.front()));
}

}  // namespace tracer::callsearch
