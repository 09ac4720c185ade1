// Cross-check against an independent protocol analyser: the same captures (written by the test
// for each SS7 carrier, and the public tcpdump sample) are read by tshark and by the capture
// reader and SS7 record builder; label, CIC, message type, party numbers and cause must agree.
// Skipped when tshark is not installed.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <fstream>
#include <map>
#include <sstream>

#include "decode/frame_decoder.h"
#include "pcapin/capture_reader.h"
#include "ss7/test_helpers.h"
#include "support/capture_writer.h"
#include "support/tshark_fields.h"

namespace tracer::testing {
namespace {

// Takes twelve MTP3 messages, wraps them once for each carrier and writes one capture per carrier.
// Each of these captures, and the public sample itself, is then decoded twice: by tshark, and by
// TCaptureReader, ParseFrame and FrameDecoder. Rows and records are paired by position and
// compared as text. The order of kFields fixes what the indexes f[0] to f[7] mean in the final
// loop, so the two must change together.
const char kSample[] = TRACER_TESTDATA_DIR "/tcpdump-isup-m3ua.pcap";
// The inner quotes keep the preference, which contains blanks, together as one argument; the blank
// at the end separates it from what follows.
const char kDraftOption[] = "-o \"m3ua.version:Internet Draft version 6\" ";

// The records of a capture as the reader and the frame decoder make them, in order.
std::vector<TMessageRecord> OurRecords(const std::string& path,
                                       const decode::FrameDecoder& decoder) {
  pcapin::TCaptureReader reader(path);
  std::vector<TMessageRecord> records;
  pcapin::TCaptureFrame frame;
  while (reader.Next(frame)) {
    const std::optional<TFrameView> parsed = ParseFrame(frame.Bytes);
    EXPECT_TRUE(parsed.has_value());
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is noted
    // and the frame skipped. The caller then also sees fewer records than rows.
    if (!parsed) continue;
    records.emplace_back();
    decoder.Decode(*parsed, 0, 45000.0, records.back());
  }
  return records;
}

// Cuts the header of kFrameHeaderSize octets off each frame the reader delivers, which leaves the
// bare MTP3 message for the carriers to wrap again.
std::vector<Bytes> Mtp3Messages(const std::string& path) {
  pcapin::TCaptureReader reader(path);
  std::vector<Bytes> messages;
  pcapin::TCaptureFrame frame;
  while (reader.Next(frame))
    messages.emplace_back(frame.Bytes.begin() + kFrameHeaderSize, frame.Bytes.end());
  return messages;
}

// The fields compared, in the order the test reads them.
const std::vector<std::string> kFields = {
    "mtp3.opc",          "mtp3.dpc",    "mtp3.sls",     "isup.cic",
    "isup.message_type", "isup.called", "isup.calling", "isup.cause_indicator"};

TEST(PcapCrossCheck, RecordsAgreeWithProtocolAnalyser) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
  const auto decoder = decode::FrameDecoder::FromFolder(TRACER_SOURCE_DIR "/CFG/");
  // Our records name a message by its table, tshark by its numeric type. This map translates the
  // name; emplace keeps the first code if a name occurs twice.
  std::map<std::string, unsigned> codeOfTable;
  for (int i = 0; i < decoder.Ss7().Packets().Count(); ++i) {
    codeOfTable.emplace(decoder.Ss7().Packets().GetPacket(i).Name,
                        decoder.Ss7().Packets().GetPacket(i).MessageType);
  }
  TempFolder folder;
  // Real messages: the public sample's call and the call in tests/data.
  std::vector<Bytes> messages = Mtp3Messages(kSample);
  ASSERT_EQ(messages.size(), 6u);
  {
    std::ifstream in(TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
    std::string line;
    while (std::getline(in, line)) {
      // Empty lines and lines starting with # carry no frame.
      if (!line.empty() && line[0] != '#') {
        const Bytes frame = Octets(line);
        messages.emplace_back(frame.begin() + kFrameHeaderSize, frame.end());
      }
    }
  }
  // Six messages come from the sample and six from the hex file. A change to either input has to
  // be matched here.
  ASSERT_EQ(messages.size(), 12u);

  struct Carrier {
    const char* name;
    int linkType;
    // A plain function pointer is enough because the lambdas below capture nothing.
    Bytes (*wrap)(const Bytes&);
    const char* options;
  };
  // The link type has to match the outermost layer that wrap builds, such as Ethernet for
  // DLT_EN10MB or a bare IP packet for DLT_RAW, or neither reader would find the message.
  const Carrier carriers[] = {
      {"MTP2", DLT_MTP2, [](const Bytes& m) { return Mtp2(m); }, ""},
      {"MTP2 pseudo-header", DLT_MTP2_WITH_PHDR,
       [](const Bytes& m) { return Mtp2WithHeader(0, 3, m); }, ""},
      {"MTP3", DLT_MTP3, [](const Bytes& m) { return m; }, ""},
      {"M3UA", DLT_EN10MB,
       [](const Bytes& m) {
         return Ethernet(0x0800, IPv4(132, Sctp(SctpData(1, kPpidM3ua, M3uaData(m)))));
       },
       ""},
      {"M3UA draft", DLT_EN10MB,
       [](const Bytes& m) {
         return Ethernet(0x0800, IPv4(132, Sctp(SctpData(1, kPpidM3ua, M3uaDraftData(m)))));
       },
       kDraftOption},
      {"M2UA", DLT_LINUX_SLL,
       [](const Bytes& m) {
         return LinuxCooked(0x0800,
                            IPv4(132, Sctp(SctpData(1, kPpidM2ua, M2uaData(3, m)), 2904, 2904)));
       },
       ""},
      {"M2PA", DLT_RAW,
       [](const Bytes& m) {
         return IPv6(132, Sctp(SctpData(1, kPpidM2pa, M2paData(m)), 3565, 3565));
       },
       ""},
  };
  // The sample is compared as it is too, and needs the draft option just like the draft carrier.
  std::vector<std::pair<std::string, std::string>> files = {{kSample, kDraftOption}};
  for (const Carrier& carrier : carriers) {
    std::vector<TPacket> packets;
    for (const Bytes& m : messages) packets.push_back({1, 0, carrier.wrap(m)});
    const std::string path = folder.Dir() + carrier.name + std::string(".pcap");
    WritePcap(path, carrier.linkType, packets);
    files.emplace_back(path, carrier.options);
  }

  for (const auto& [path, options] : files) {
    SCOPED_TRACE(path);
    // The path is quoted because carrier names such as "MTP2 pseudo-header" put blanks into it.
    const TsharkRun run = TsharkFields("'" + path + "'", kFields, options);
    ASSERT_EQ(run.exit_code, 0);
    const auto& rows = run.rows;
    const auto records = OurRecords(path, decoder);
    // The loop below pairs by index, so equal counts are a precondition.
    ASSERT_EQ(rows.size(), records.size());
    // Without a lower limit, two empty results would agree and the test would pass.
    ASSERT_GE(records.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& f = rows[i];
      const TMessageRecord& record = records[i];
      SCOPED_TRACE("message " + std::to_string(i + 1) + "\n" + record.Text("\n"));
      // If tshark found no point code, the comparisons below would say nothing about the message,
      // so the test stops here.
      ASSERT_FALSE(f[0].empty()) << "the analyser did not decode the message";
      EXPECT_EQ(record.Values("OPC"), f[0]);
      EXPECT_EQ(record.Values("DPC"), f[1]);
      EXPECT_EQ(record.Values("SLS_SLC"), f[2]);
      EXPECT_EQ(record.Values("CIC"), f[3]);
      const auto table = codeOfTable.find(record.Values("Table"));
      ASSERT_NE(table, codeOfTable.end());
      // The type is compared as decimal text.
      EXPECT_EQ(std::to_string(table->second), f[4]);
      // Where a message has no such field, both sides must be empty.
      EXPECT_EQ(record.Values("CalledPartyNumber__Digits"), f[5]);
      EXPECT_EQ(record.Values("CallingPartyNumber__Digits"), f[6]);
      EXPECT_EQ(record.Values("CauseIndicators__CauseValue"), f[7]);
    }
  }
}

}  // namespace
}  // namespace tracer::testing
