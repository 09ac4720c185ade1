// Captures of every supported carrier, written by the test, read back as capture frames: the
// payload is the message that went in, with the system type, channel, direction and time of the
// carrier; packets without signalling are counted by reason; damaged files give clear errors.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/hex_frame_text.h"
#include "decode/wire_format.h"
#include "pcapin/capture_reader.h"
#include "pcapin/link_layer.h"
#include "ss7/test_helpers.h"
#include "support/capture_writer.h"

namespace tracer::testing {
namespace {

using pcapin::TCaptureFrame;
using pcapin::TCaptureReader;

// The MTP3 messages (SIO on) of the real ISUP call in tests/data.
std::vector<Bytes> IsupMessages() {
  // If the file cannot be opened, getline fails at once and the result is empty. The carrier test
  // stops on that, and at(0) in the callers that take one message throws.
  std::ifstream in(TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
  std::vector<Bytes> messages;
  std::string line, error;
  std::vector<uint8_t> frame;
  while (std::getline(in, line)) {
    if (ParseHexFrameLine(line, frame, error) == HexLineKind::Frame) {
      messages.emplace_back(frame.begin() + kFrameHeaderSize, frame.end());
    }
  }
  return messages;
}

// Q.931 SETUP and DISCONNECT, call reference length 2.
std::vector<Bytes> Q931Messages() {
  // The second message has the flag bit of the call reference set (80 05 against 00 05), so it
  // belongs to the same call but comes from the other side.
  return {Octets("08 02 00 05 05 04 03 80 90 A3 18 03 A9 83 81 70 05 81 31 32 33 34"),
          Octets("08 02 80 05 45 08 02 80 90")};
}

// wrap builds the packet that goes into the file; system, channel and direction are what the
// reader must then put into the frame header. The two sides are written down separately, so a row
// whose wrap gets another channel number must change the expected one too.
struct Carrier {
  const char* name;
  int linkType;
  uint8_t system;
  std::function<Bytes(const Bytes&)> wrap;
  // For M3UA and M2PA this equals the first argument of SctpData, for M2UA and IUA the number
  // given to M2uaData or IuaData, for MTP2 with pseudo-header the 7 in that header. It is 0 where
  // the carrier has no such number.
  uint16_t channel;
  uint8_t direction;
  // Decides what a cut packet may give: nothing over IP, but a leading part of the message on the
  // bare links.
  bool overIP;
};

// Two tests run over this table, the round trip and the prefixes, so a new row is tested by both.
// The row with identifier 0 leaves the payload protocol open, and only port 2905 tells that it is
// M3UA.
std::vector<Carrier> Carriers() {
  return {
      {"MTP2", DLT_MTP2, kSystemSS7, [](const Bytes& m) { return Mtp2(m); }, 0, 0, false},
      {"MTP2 pseudo-header", DLT_MTP2_WITH_PHDR, kSystemSS7,
       [](const Bytes& m) { return Mtp2WithHeader(1, 7, m); }, 7, 1, false},
      {"MTP3", DLT_MTP3, kSystemSS7, [](const Bytes& m) { return m; }, 0, 0, false},
      {"Ethernet IPv4 M3UA", DLT_EN10MB, kSystemSS7,
       [](const Bytes& m) {
         return Ethernet(0x0800, IPv4(132, Sctp(SctpData(3, kPpidM3ua, M3uaData(m)))));
       },
       3, 0, true},
      {"Ethernet IPv4 M3UA draft", DLT_EN10MB, kSystemSS7,
       [](const Bytes& m) {
         return Ethernet(0x0800, IPv4(132, Sctp(SctpData(4, kPpidM3ua, M3uaDraftData(m)))));
       },
       4, 0, true},
      {"Linux cooked IPv6 M2UA", DLT_LINUX_SLL, kSystemSS7,
       [](const Bytes& m) {
         // SctpData gets 1 but the expected channel is 12, so a reader that took the SCTP number
         // instead of the M2UA one would fail here.
         return LinuxCooked(0x86DD,
                            IPv6(132, Sctp(SctpData(1, kPpidM2ua, M2uaData(12, m)), 2904, 2904)));
       },
       12, 0, true},
      {"Linux cooked v2 IPv4 M2PA", DLT_LINUX_SLL2, kSystemSS7,
       [](const Bytes& m) {
         return LinuxCooked2(0x0800,
                             IPv4(132, Sctp(SctpData(2, kPpidM2pa, M2paData(m)), 3565, 3565)));
       },
       2, 0, true},
      {"raw IPv4 M3UA, identifier 0, by port", DLT_RAW, kSystemSS7,
       [](const Bytes& m) { return IPv4(132, Sctp(SctpData(5, 0, M3uaData(m)), 40000, 2905)); }, 5,
       0, true},
      {"raw IPv6 M2PA", DLT_IPV6, kSystemSS7,
       [](const Bytes& m) {
         return IPv6(132, Sctp(SctpData(6, kPpidM2pa, M2paData(m)), 3565, 3565));
       },
       6, 0, true},
      {"LAPD", DLT_LAPD, kSystemISDN, [](const Bytes& m) { return Lapd(m); }, 0, 0, false},
      {"Linux LAPD", DLT_LINUX_LAPD, kSystemISDN, [](const Bytes& m) { return LinuxLapd(4, m); }, 0,
       1, false},
      {"Ethernet IPv4 IUA", DLT_EN10MB, kSystemISDN,
       [](const Bytes& m) {
         return Ethernet(0x0800, IPv4(132, Sctp(SctpData(0, kPpidIua, IuaData(9, m)), 9900, 9900)));
       },
       9, 0, true},
  };
}

std::vector<TCaptureFrame> ReadAll(TCaptureReader& reader, std::vector<Bytes>& copies) {
  std::vector<TCaptureFrame> frames;
  TCaptureFrame frame;
  while (reader.Next(frame)) {
    copies.emplace_back(frame.Bytes.begin(), frame.Bytes.end());
    frames.push_back(frame);
  }
  return frames;
}

TEST(CaptureReader, EveryCarrierGivesTheMessagesAsFrames) {
  TempFolder folder;
  for (const Carrier& carrier : Carriers()) {
    SCOPED_TRACE(carrier.name);
    const std::vector<Bytes> messages =
        carrier.system == kSystemSS7 ? IsupMessages() : Q931Messages();
    // Without messages the file would hold no packets, and the comparison of 0 with 0 frames would
    // pass.
    ASSERT_FALSE(messages.empty());
    std::vector<TPacket> packets;
    for (size_t i = 0; i < messages.size(); ++i) {
      // Each packet is one second and one microsecond later than the one before. The extra
      // microseconds stay below a millisecond, so index 1, at 80001 s of the day and 250001 us,
      // must read 80001250.
      packets.push_back({1700000000 + static_cast<int64_t>(i), static_cast<int32_t>(250000 + i),
                         carrier.wrap(messages[i])});
    }
    const std::string path = folder.Dir() + "carrier.pcap";
    WritePcap(path, carrier.linkType, packets);

    TCaptureReader reader(path);
    std::vector<Bytes> bytes;
    const auto frames = ReadAll(reader, bytes);
    ASSERT_EQ(frames.size(), messages.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      TFrameHeader header;
      ASSERT_TRUE(ReadFrameHeader(bytes[i], header));
      EXPECT_EQ(header.SignalType, kFrameSignalling);
      EXPECT_EQ(header.SystemType, carrier.system);
      EXPECT_EQ(header.Channel, carrier.channel);
      EXPECT_EQ(header.Direction, carrier.direction);
      // 1700000000 s is 22:13:20 UTC.
      EXPECT_EQ(header.Milliseconds, (80000 + static_cast<int32_t>(i)) * 1000 + 250);
      EXPECT_EQ(Bytes(bytes[i].begin() + kFrameHeaderSize, bytes[i].end()), messages[i]);
      EXPECT_EQ(frames[i].Packet, i + 1);
    }
    EXPECT_EQ(reader.Summary().Messages, messages.size());
    EXPECT_EQ(reader.Summary().SkippedPackets(), 0u);
    EXPECT_TRUE(reader.Summary().Error.empty());
  }
}

TEST(CaptureReader, EveryPrefixOfAPacketDecodesSafely) {
  for (const Carrier& carrier : Carriers()) {
    SCOPED_TRACE(carrier.name);
    const Bytes message =
        carrier.system == kSystemSS7 ? IsupMessages().at(0) : Q931Messages().at(0);
    const Bytes packet = carrier.wrap(message);
    pcapin::TPacketMessages out;
    for (size_t length = 0; length < packet.size(); ++length) {
      pcapin::DecodeLinkPacket(carrier.linkType, std::span(packet).first(length), out);
      if (carrier.overIP) {
        // Every SIGTRAN and SCTP length is checked: a cut packet gives nothing.
        EXPECT_EQ(out.Count(), 0u) << length;
        EXPECT_NE(out.Reason, nullptr) << length;
      } else {
        for (size_t i = 0; i < out.Count(); ++i) {
          // std::equal below takes the length from the payload alone, so a payload longer than the
          // message would make it read past the end.
          ASSERT_LE(out[i].Payload.size(), message.size());
          EXPECT_TRUE(std::equal(out[i].Payload.begin(), out[i].Payload.end(), message.begin()))
              << length;
        }
      }
    }
  }
}

TEST(CaptureReader, EveryDataChunkOfAPacketInOrder) {
  TempFolder folder;
  const auto messages = IsupMessages();
  // An SCTP SACK chunk of 16 octets, as its length field says. The decoder has to step over it by
  // that length to find the two DATA chunks behind it.
  const Bytes sack = {3, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 0, 0, 0};
  // The chunks differ in protocol and in M3UA layout, so both must be chosen for each chunk and
  // not once for the packet.
  const Bytes chunks = Join({SctpData(1, kPpidM3ua, M3uaData(messages[0])), sack,
                             SctpData(2, kPpidM3ua, M3uaDraftData(messages[1])),
                             SctpData(3, kPpidM2pa, M2paData(messages[2]))});
  WritePcap(folder.Dir() + "bundle.pcap", DLT_EN10MB,
            {{1, 0, Ethernet(0x0800, IPv4(132, Sctp(chunks)))}});
  TCaptureReader reader(folder.Dir() + "bundle.pcap");
  std::vector<Bytes> bytes;
  const auto frames = ReadAll(reader, bytes);
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(bytes[i].begin() + kFrameHeaderSize, bytes[i].end()), messages[i]);
    EXPECT_EQ(bytes[i][kFrameChannelOffset], i + 1);
    EXPECT_EQ(frames[i].Packet, 1u);
  }
  EXPECT_EQ(reader.Summary().Packets, 1u);
}

TEST(CaptureReader, PacketsWithoutSignallingAreCountedByReason) {
  TempFolder folder;
  const Bytes iam = IsupMessages().at(0);
  auto overSctp = [](const Bytes& chunks) { return Ethernet(0x0800, IPv4(132, Sctp(chunks))); };
  Bytes cut = overSctp(SctpData(1, kPpidM3ua, M3uaData(iam)));
  // Taken before the resize: the record then says 40 octets captured of this many sent, which is
  // how a snapshot length shows in a pcap file.
  const auto original = static_cast<uint32_t>(cut.size());
  cut.resize(40);
  const std::vector<TPacket> packets = {
      {1, 0, Ethernet(0x0806, Bytes(28, 0))},                                              // ARP
      {2, 0, Ethernet(0x0800, IPv4(17, Bytes(20, 0)))},                                    // UDP
      {3, 0, overSctp({1, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 1, 0, 1, 0, 0, 0, 0})},  // INIT
      {4, 0, overSctp(SctpData(1, kPpidM3ua, SigtranMessage(3, 1, {})))},                  // ASP Up
      {5, 0, overSctp(SctpData(1, kPpidM3ua, M3uaData(iam), 0x02))},  // first fragment
      {6, 0, overSctp(SctpData(1, 46, Bytes(8, 0)))},                 // Diameter
      {7, 0, cut, original},                                          // snapshot length
      {8, 0, overSctp(SctpData(1, kPpidM3ua, M3uaData(iam)))},
  };
  WritePcap(folder.Dir() + "mixed.pcap", DLT_EN10MB, packets);
  TCaptureReader reader(folder.Dir() + "mixed.pcap");
  std::vector<Bytes> bytes;
  const auto frames = ReadAll(reader, bytes);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Packet, 8u);
  const auto& summary = reader.Summary();
  EXPECT_EQ(summary.Packets, 8u);
  EXPECT_EQ(summary.SkippedPackets(), 7u);
  const std::map<std::string, uint64_t> expected = {
      {"not IP", 1},
      {"not SCTP", 1},
      {"SCTP packet without DATA chunk", 1},
      {"M3UA management message", 1},
      {"fragmented SCTP user message", 1},
      {"SCTP payload that is not SS7 or ISDN signalling", 1},
      {"packet cut short by the snapshot length", 1}};
  EXPECT_EQ(summary.Skipped, expected);
  // The reasons have equal counts, and the one that sorts first by its characters leads the text:
  // M comes before S and before the small letters.
  const std::string text = summary.Text("mixed.pcap");
  EXPECT_NE(text.find("mixed.pcap: 8 packets, 1 signalling messages; 7 packets skipped (M3UA "
                      "management message: 1"),
            std::string::npos)
      << text;
}

TEST(CaptureReader, TruncatedLastPacketEndsWithAnError) {
  TempFolder folder;
  const auto messages = IsupMessages();
  std::vector<TPacket> packets;
  for (const Bytes& m : messages) packets.push_back({1, 0, Mtp2(m)});
  const std::string path = folder.Dir() + "cut.pcap";
  WritePcap(path, DLT_MTP2, packets);
  // The last record header still promises the full length, so the reader meets the end of the file
  // within the packet.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);

  TCaptureReader reader(path);
  std::vector<Bytes> bytes;
  const auto frames = ReadAll(reader, bytes);
  EXPECT_EQ(frames.size(), messages.size() - 1);
  EXPECT_NE(reader.Summary().Error.find("truncated"), std::string::npos) << reader.Summary().Error;
  // 5 is the last whole packet, so this text holds for six messages in the data file and changes
  // with their number.
  EXPECT_NE(reader.Summary().Text("cut.pcap").find("after packet 5: "), std::string::npos);
}

TEST(CaptureReader, PcapngGivesTheSameFramesAsPcap) {
  TempFolder folder;
  std::vector<TPacket> packets;
  for (const Bytes& m : IsupMessages()) {
    packets.push_back({1700000123, 456789,
                       Ethernet(0x0800, IPv4(132, Sctp(SctpData(7, kPpidM3ua, M3uaData(m)))))});
  }
  WritePcap(folder.Dir() + "a.pcap", DLT_EN10MB, packets);
  WritePcapng(folder.Dir() + "a.pcapng", 1, packets);
  TCaptureReader pcap(folder.Dir() + "a.pcap");
  TCaptureReader pcapng(folder.Dir() + "a.pcapng");
  std::vector<Bytes> fromPcap, fromPcapng;
  ReadAll(pcap, fromPcap);
  ReadAll(pcapng, fromPcapng);
  // Two readers that found nothing would also agree, so the count is checked first.
  EXPECT_EQ(fromPcap.size(), packets.size());
  // The copies include the frame header, so time, channel and direction must agree as well as the
  // payload.
  EXPECT_EQ(fromPcap, fromPcapng);
}

TEST(CaptureReader, FilesThatAreNoUsableCaptureAreNamedInTheError) {
  TempFolder folder;
  folder.Write("text.pcap", "01 00 00 00 00 00 01 00 00 85\n");
  folder.Write("bad-header.pcap", std::string("\xD4\xC3\xB2\xA1\x02", 5));
  WritePcap(folder.Dir() + "usb.pcap", DLT_USB_LINUX, {{1, 0, Bytes(48, 0)}});
  WritePcapng(folder.Dir() + "unnamed.pcapng", 4000, {{1, 0, Bytes(48, 0)}});
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"missing.pcap", "missing.pcap: "},
      {"text.pcap", "text.pcap: "},
      {"bad-header.pcap", "bad-header.pcap: "},
      {"usb.pcap", "link type USB_LINUX (189) carries no SS7 or ISDN signalling"},
      {"unnamed.pcapng", "unnamed.pcapng: link type 4000 carries no SS7 or ISDN signalling"}};
  for (const Case& c : cases) {
    try {
      TCaptureReader reader(folder.Dir() + c.file);
      ADD_FAILURE() << c.file << " opened";
    } catch (const pcapin::ECaptureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(CaptureReader, CapturesAreToldByTheirFirstOctets) {
  struct Case {
    const char* hex;
    bool capture;
  };
  // The first four are the pcap magic number in both byte orders, for microseconds and
  // nanoseconds, and the fifth starts a pcapng file. Three octets of that are too few, and an
  // empty input must be answered with false too.
  const Case cases[] = {{"D4 C3 B2 A1", true}, {"A1 B2 C3 D4", true},  {"4D 3C B2 A1", true},
                        {"A1 B2 3C 4D", true}, {"0A 0D 0D 0A", true},  {"30 31 20 30", false},
                        {"0A 0D 0D", false},   {"23 20 49 53", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(pcapin::IsCaptureMagic(Octets(c.hex)), c.capture) << c.hex;
}

TEST(CaptureReader, MillisecondsAreTheTimeOfDay) {
  EXPECT_EQ(pcapin::MillisecondsOfDay(5 * 86400 + 3723, 456789), 3723456);
  // Cut, not rounded: rounding up would give 86400000, which is no time of the day.
  EXPECT_EQ(pcapin::MillisecondsOfDay(86399, 999999), 86399999);
  // One second before 1970 is 23:59:59. The remainder operator of C++ alone would give -1 here.
  EXPECT_EQ(pcapin::MillisecondsOfDay(-1, 0), 86399000);
}

TEST(CaptureReader, M3uaPointCodesWiderThanItuAreSkipped) {
  Bytes data;
  Put32(data, 0x10000);  // OPC of 17 bits
  Put32(data, 1);
  // The remaining fields and the message are well formed, so the point code is the only ground for
  // refusing.
  data.insert(data.end(), {5, 2, 0, 1, 0x01, 0x00, 0x01});
  const Bytes packet =
      IPv4(132, Sctp(SctpData(1, kPpidM3ua, SigtranMessage(1, 1, Parameter(0x0210, data)))));
  pcapin::TPacketMessages out;
  pcapin::DecodeLinkPacket(DLT_RAW, packet, out);
  EXPECT_EQ(out.Count(), 0u);
  EXPECT_STREQ(out.Reason, "M3UA point code wider than 14 bits");
}

}  // namespace
}  // namespace tracer::testing
