// Writing small captures for tests and benchmarks: the packet layers of every supported carrier
// (MTP2, LAPD, Ethernet, Linux cooked, IPv4/IPv6, SCTP, M2PA, M2UA, M3UA, IUA) built around an
// MTP3 or Q.931 message, written as pcap through libpcap or as pcapng by a small block writer.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tracer::testing {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
inline void Put32(Bytes& out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFF);
}
inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// SIGTRAN: a parameter (padded to four octets) and a message with the common header.
inline Bytes Parameter(uint16_t tag, const Bytes& value) {
  Bytes out;
  Put16(out, tag);
  Put16(out, static_cast<uint32_t>(value.size() + 4));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}
inline Bytes SigtranMessage(uint8_t messageClass, uint8_t type, const Bytes& body) {
  Bytes out = {1, 0, messageClass, type};
  Put32(out, static_cast<uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
inline Bytes Integer32(uint32_t value) {
  Bytes out;
  Put32(out, value);
  return out;
}

// M3UA DATA with the RFC 4666 Protocol Data, made from an MTP3 message (SIO, ITU label, user part).
inline Bytes M3uaData(const Bytes& mtp3) {
  const uint32_t label = uint32_t{mtp3.at(1)} | uint32_t{mtp3.at(2)} << 8 |
                         uint32_t{mtp3.at(3)} << 16 | uint32_t{mtp3.at(4)} << 24;
  Bytes data;
  Put32(data, label >> 14 & 0x3FFF);  // OPC
  Put32(data, label & 0x3FFF);        // DPC
  data.push_back(mtp3[0] & 0x0F);     // SI
  data.push_back(mtp3[0] >> 6);       // NI
  data.push_back(mtp3[0] >> 4 & 3);   // MP
  data.push_back(static_cast<uint8_t>(label >> 28));
  data.insert(data.end(), mtp3.begin() + 5, mtp3.end());
  return SigtranMessage(1, 1, Join({Parameter(0x0006, Integer32(1)), Parameter(0x0210, data)}));
}
// The older draft form: parameter 0x0002 holds the MTP3 message itself.
inline Bytes M3uaDraftData(const Bytes& mtp3) {
  return SigtranMessage(1, 1, Parameter(0x0002, mtp3));
}
inline Bytes M2uaData(uint32_t interfaceId, const Bytes& mtp3) {
  return SigtranMessage(6, 1,
                        Join({Parameter(0x0001, Integer32(interfaceId)), Parameter(0x0300, mtp3)}));
}
inline Bytes M2paData(const Bytes& mtp3) {
  Bytes body;
  Put32(body, 7);     // BSN
  Put32(body, 8);     // FSN
  body.push_back(0);  // priority
  body.insert(body.end(), mtp3.begin(), mtp3.end());
  return SigtranMessage(11, 1, body);
}
inline Bytes IuaData(uint32_t interfaceId, const Bytes& q931) {
  Bytes dlci = {0x00, 0x01, 0x00, 0x00};  // SAPI 0, TEI 0
  return SigtranMessage(5, 2,
                        Join({Parameter(0x0001, Integer32(interfaceId)), Parameter(0x0005, dlci),
                              Parameter(0x000E, q931)}));
}

inline constexpr uint32_t kPpidIua = 1, kPpidM2ua = 2, kPpidM3ua = 3, kPpidM2pa = 5;

// Every chunk gets a TSN of its own, so analysers see no retransmission.
inline uint32_t NextTsn() {
  static uint32_t tsn = 1000;
  return tsn++;
}
inline Bytes SctpData(uint16_t stream, uint32_t ppid, const Bytes& data, uint8_t flags = 0x03) {
  Bytes out = {0, flags};
  Put16(out, static_cast<uint32_t>(data.size() + 16));
  Put32(out, NextTsn());
  Put16(out, stream);
  Put16(out, 0);
  Put32(out, ppid);
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}
inline Bytes Sctp(const Bytes& chunks, uint16_t sourcePort = 2905,
                  uint16_t destinationPort = 2905) {
  Bytes out;
  Put16(out, sourcePort);
  Put16(out, destinationPort);
  Put32(out, 0x01020304);  // verification tag
  Put32(out, 0);           // checksum (not checked by readers by default)
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

inline Bytes IPv4(uint8_t protocol, const Bytes& payload) {
  Bytes out = {0x45, 0};
  Put16(out, static_cast<uint32_t>(payload.size() + 20));
  Put32(out, 0x12340000);  // identification, no fragment
  out.insert(out.end(), {64, protocol, 0, 0, 127, 0, 0, 1, 127, 0, 0, 2});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes IPv6(uint8_t next, const Bytes& payload) {
  Bytes out = {0x60, 0, 0, 0};
  Put16(out, static_cast<uint32_t>(payload.size()));
  out.push_back(next);
  out.push_back(64);
  for (int address = 0; address < 2; ++address) {
    for (int i = 0; i < 15; ++i) out.push_back(0);
    out.push_back(static_cast<uint8_t>(1 + address));
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes Ethernet(uint16_t etherType, const Bytes& payload) {
  Bytes out = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
  Put16(out, etherType);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes LinuxCooked(uint16_t etherType, const Bytes& payload) {
  Bytes out = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0};
  Put16(out, etherType);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes LinuxCooked2(uint16_t etherType, const Bytes& payload) {
  Bytes out;
  Put16(out, etherType);
  out.insert(out.end(), {0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// MTP2 signal unit (BSN, FSN, LI) around an MTP3 message; the pseudo-header variant in front.
inline Bytes Mtp2(const Bytes& mtp3) {
  Bytes out = {0x81, 0x82, static_cast<uint8_t>(mtp3.size() < 63 ? mtp3.size() : 63)};
  out.insert(out.end(), mtp3.begin(), mtp3.end());
  return out;
}
inline Bytes Mtp2WithHeader(uint8_t sent, uint16_t link, const Bytes& mtp3) {
  Bytes out = {sent, 0};
  Put16(out, link);
  const Bytes unit = Mtp2(mtp3);
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}
// LAPD I-frame of SAPI 0 (address, two control octets) around a Q.931 message.
inline Bytes Lapd(const Bytes& q931) {
  Bytes out = {0x00, 0x01, 0x02, 0x02};
  out.insert(out.end(), q931.begin(), q931.end());
  return out;
}
inline Bytes LinuxLapd(uint16_t packetType, const Bytes& q931) {
  Bytes out;
  Put16(out, packetType);
  out.insert(out.end(), {0x20, 0xFD, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30});
  const Bytes frame = Lapd(q931);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

struct TPacket {
  int64_t Seconds = 0;
  int32_t Microseconds = 0;
  Bytes Data;
  uint32_t OriginalLength = 0;  // 0 = the data's size
};

// A pcap file of the given DLT_ link type, written by libpcap.
inline void WritePcap(const std::string& path, int linkType, const std::vector<TPacket>& packets) {
  pcap_t* dead = pcap_open_dead(linkType, 65535);
  if (dead == nullptr) throw std::runtime_error("pcap_open_dead failed");
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  if (dumper == nullptr) {
    const std::string error = pcap_geterr(dead);
    pcap_close(dead);
    throw std::runtime_error(path + ": " + error);
  }
  for (const TPacket& packet : packets) {
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(packet.Seconds);
    header.ts.tv_usec = packet.Microseconds;
    header.caplen = static_cast<uint32_t>(packet.Data.size());
    header.len = packet.OriginalLength != 0 ? packet.OriginalLength : header.caplen;
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, packet.Data.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
}

// A pcapng file (section header, one interface of the given LINKTYPE_ value, enhanced packet
// blocks), little-endian, microsecond times.
inline void WritePcapng(const std::string& path, uint16_t linkType,
                        const std::vector<TPacket>& packets) {
  Bytes out;
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto le16 = [&](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  le32(0x0A0D0D0A), le32(28), le32(0x1A2B3C4D), le16(1), le16(0), le32(0xFFFFFFFF),
      le32(0xFFFFFFFF), le32(28);
  le32(1), le32(20), le16(linkType), le16(0), le32(65535), le32(20);
  for (const TPacket& packet : packets) {
    const auto padded = static_cast<uint32_t>((packet.Data.size() + 3) / 4 * 4);
    const uint32_t length = 32 + padded;
    const uint64_t time = static_cast<uint64_t>(packet.Seconds) * 1000000 +
                          static_cast<uint64_t>(packet.Microseconds);
    le32(6), le32(length), le32(0), le32(static_cast<uint32_t>(time >> 32)),
        le32(static_cast<uint32_t>(time));
    le32(static_cast<uint32_t>(packet.Data.size()));
    le32(packet.OriginalLength != 0 ? packet.OriginalLength
                                    : static_cast<uint32_t>(packet.Data.size()));
    out.insert(out.end(), packet.Data.begin(), packet.Data.end());
    while (out.size() % 4 != 0) out.push_back(0);
    le32(length);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

}  // namespace tracer::testing
