// tracer-decode on captures: the records of a capture equal those of the same messages given as
// hex frames; chosen lines as columns and counts per table; packets without signalling, a cut
// last packet, files that are no capture and link types without signalling.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <filesystem>

#include "common/hex_string.h"
#include "support/capture_writer.h"
#include "tools/decode_run.h"

namespace tracer {
namespace {

using testing::Bytes;

// Runs tracer-decode on captures built in a temporary folder and on sample files, then checks its
// exit code, records and messages. Packets are built from the inside out: the signalling message
// goes into an SCTP data chunk, then SCTP, IPv4 and Ethernet, and the result is written as a
// capture. Decode runs the tool through the shell and Records splits its text at blank lines. Both
// constants are pieces of that command line; kDecode ends with a space so that further arguments
// can follow directly.
const std::string kDecode = "--cfg " TRACER_SOURCE_DIR "/CFG ";
const std::string kSample = TRACER_TESTDATA_DIR "/tcpdump-isup-m3ua.pcap";

// Works on its own copy and drops the lines that begin with "LocalTime=", because a capture
// supplies packet times and hex text has none. A line with that text further in is kept.
std::vector<std::string> WithoutLocalTime(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& line) { return line.rfind("LocalTime=", 0) == 0; });
  return lines;
}

// The call of tests/data as an M2UA capture (interface 3) and as hex frames with the header
// that the capture gives: time of day in milliseconds, channel 3.
TEST(TracerDecodeCapture, RecordsEqualThoseOfTheSameHexFrames) {
  testing::TempFolder folder;
  std::ifstream in(TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
  std::string line, hex;
  std::vector<testing::TPacket> packets;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const Bytes frame = testing::Octets(line);
    // The frame in the file has its own nine-byte header; what follows is the message that both
    // forms of input share.
    const Bytes mtp3(frame.begin() + 9, frame.end());
    // Index of this packet, taken before it is added, so it runs from 0 to 5.
    const auto n = static_cast<int32_t>(packets.size());
    // Packet n is stamped n seconds and n milliseconds after 00:01:00 on a whole day. The three
    // days of 86400 s drop out of the time of day, so the hex header below can state the same
    // moment.
    packets.push_back(
        {86400 * 3 + 60 + n, 1000 * n,
         testing::Ethernet(
             0x0800, testing::IPv4(132, testing::Sctp(testing::SctpData(0, testing::kPpidM2ua,
                                                                        testing::M2uaData(3, mtp3)),
                                                      2904, 2904)))});
    // Milliseconds since midnight, written to the header with the low byte first: packet 2 gives
    // 62 * 1000 + 2 = 62002, or 32 F2 00 00.
    const int32_t ms = (60 + n) * 1000 + n;
    // Nine bytes like the header cut off above. The 3 near the end is the channel and has to equal
    // the interface given to M2uaData, or the records would differ.
    Bytes header = {1,
                    0,
                    static_cast<uint8_t>(ms),
                    static_cast<uint8_t>(ms >> 8),
                    static_cast<uint8_t>(ms >> 16),
                    static_cast<uint8_t>(ms >> 24),
                    1,
                    3,
                    0};
    header.insert(header.end(), mtp3.begin(), mtp3.end());
    hex += HexText(header, true) + "\n";
  }
  // Stops here if the sample could not be read; otherwise the comparisons below would run over
  // nothing.
  ASSERT_EQ(packets.size(), 6u);
  testing::WritePcap(folder.Dir() + "call.pcap", DLT_EN10MB, packets);
  // The pcapng writer takes the link type number of the file format, where 1 is Ethernet, the same
  // link type as in the pcap file.
  testing::WritePcapng(folder.Dir() + "call.pcapng", 1, packets);
  folder.Write("call.hex", hex);

  // The hex run is the reference that both captures are measured against.
  const ToolRun fromHex = Decode(kDecode + folder.Dir() + "call.hex");
  ASSERT_EQ(fromHex.exitCode, 0) << fromHex.err;
  const auto expected = Records(fromHex.out);
  ASSERT_EQ(expected.size(), 6u);
  for (const char* file : {"call.pcap", "call.pcapng"}) {
    SCOPED_TRACE(file);
    const ToolRun fromCapture = Decode(kDecode + folder.Dir() + file);
    EXPECT_EQ(fromCapture.exitCode, 0) << fromCapture.err;
    // The packet count is reported on standard error, so standard output holds nothing but
    // records.
    EXPECT_NE(fromCapture.err.find(std::string(file) + ": 6 packets, 6 signalling messages"),
              std::string::npos)
        << fromCapture.err;
    const auto records = Records(fromCapture.out);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(WithoutLocalTime(records[i]), WithoutLocalTime(expected[i]));
  }
  // A capture on standard input is told by its content as well.
  std::ifstream capture(folder.Dir() + "call.pcap", std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(capture)),
                          std::istreambuf_iterator<char>());
  // With "-" there is no file name whose ending could tell the format.
  const ToolRun fromStdin = Decode(kDecode + "-", bytes);
  EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  EXPECT_EQ(Records(fromStdin.out).size(), 6u);
}

TEST(TracerDecodeCapture, FieldsAsColumnsAndCountsPerTable) {
  // The public sample; the values agree with tshark's reading of the same file.
  const ToolRun fields = Decode(
      kDecode +
      "-T fields -e OPC -e DPC -e SLS_SLC -e CIC -e Table "
      "-e CalledPartyNumber__Digits -e CauseIndicators__CauseValue -e Channel -e NoSuchLine " +
      kSample);
  EXPECT_EQ(fields.exitCode, 0) << fields.err;
  // Columns follow the order of the -e options, separated by tabs. A line the record lacks leaves
  // its column empty, and an unknown name is no error: NoSuchLine is the empty last column, so
  // each row ends in a tab. A channel of 0 is a value and is printed.
  EXPECT_EQ(fields.out,
            "11522\t12163\t5\t213\tIAM\t4891F\t\t6\t\n"
            "12163\t11522\t5\t213\tCFN\t\t99\t0\t\n"
            "12163\t11522\t5\t213\tACM\t\t\t0\t\n"
            "12163\t11522\t5\t213\tANM\t\t\t0\t\n"
            "11522\t12163\t5\t213\tREL\t\t16\t6\t\n"
            "12163\t11522\t5\t213\tRLC\t\t\t0\t\n");

  const ToolRun count =
      Decode(kDecode + "--count " + kSample + " " TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
  EXPECT_EQ(count.exitCode, 0) << count.err;
  // The counts cover both files together, sorted by table name: each file has one IAM, which makes
  // 2, while both CPG come from the hex file.
  EXPECT_EQ(count.out, "ACM\t2\nANM\t1\nCFN\t1\nCPG\t2\nIAM\t2\nREL\t2\nRLC\t2\n");

  const ToolRun noField = Decode(kDecode + "-T fields " + kSample);
  EXPECT_EQ(noField.exitCode, 1);
  EXPECT_NE(noField.err.find("-T fields needs at least one -e NAME"), std::string::npos)
      << noField.err;
}

TEST(TracerDecodeCapture, DamagedAndForeignInputs) {
  testing::TempFolder folder;
  const Bytes iam = testing::Octets("85 00 00 00 01 01 00 01 00 00 00 0A 00 02 03 00 01 10 00");
  const auto m3ua = [](const Bytes& m) {
    return testing::Ethernet(
        0x0800, testing::IPv4(132, testing::Sctp(testing::SctpData(1, testing::kPpidM3ua,
                                                                   testing::M3uaData(m)))));
  };
  // One packet for each outcome: EtherType 0x0806 is ARP and counts as not IP, the second carries
  // M3UA, and IP protocol 17 is UDP and counts as not SCTP.
  testing::WritePcap(folder.Dir() + "mixed.pcap", DLT_EN10MB,
                     {{1, 0, testing::Ethernet(0x0806, Bytes(28, 0))},
                      {2, 0, m3ua(iam)},
                      {3, 0, testing::Ethernet(0x0800, testing::IPv4(17, Bytes(12, 0)))}});
  testing::WritePcap(folder.Dir() + "cut.pcap", DLT_EN10MB, {{1, 0, m3ua(iam)}, {2, 0, m3ua(iam)}});
  // Seven bytes are fewer than the second packet holds, so that packet is left incomplete while
  // the first stays whole.
  std::filesystem::resize_file(folder.Dir() + "cut.pcap",
                               std::filesystem::file_size(folder.Dir() + "cut.pcap") - 7);
  testing::WritePcap(folder.Dir() + "usb.pcap", DLT_USB_LINUX, {{1, 0, Bytes(48, 0)}});
  // The length 16 is given because the text contains zero bytes, at which a plain C string would
  // end.
  folder.Write("picture.bin", std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16));

  struct Case {
    const char* file;
    int exitCode;
    size_t records;
    const char* says;
  };
  // A cut capture still yields the record before the damage, although the exit code is 2. The
  // picture is not recognised as a capture and is read as hex text, which gives a complaint about
  // its first line but exit code 0.
  const Case cases[] = {
      {"mixed.pcap", 0, 1,
       "mixed.pcap: 3 packets, 1 signalling messages; 2 packets skipped (not IP: 1, not SCTP: 1)"},
      {"cut.pcap", 2, 1, "cut.pcap: after packet 1: truncated dump file"},
      {"usb.pcap", 2, 0, "usb.pcap: link type USB_LINUX (189) carries no SS7 or ISDN signalling"},
      {"picture.bin", 0, 0, "picture.bin:1: not a hex frame"},
      {"missing.pcap", 2, 0, "missing.pcap: cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun run = Decode(kDecode + folder.Dir() + c.file);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(Records(run.out).size(), c.records);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tracer

namespace tracer {
namespace {

// The calls of the input as CSV: a capture's calls carry its packet times (as local time, here
// UTC), hex frames the --local-time; a header line first, whatever the input.
TEST(TracerDecodeCalls, CallsOfACaptureAtItsPacketTimesAndOfHexAtLocalTime) {
  ::setenv("TZ", "UTC", 1);
  // The header line, newline included, begins each of the three outputs compared below. TZ is set
  // in this process and inherited by the tool, which turns packet times into local time.
  const std::string header =
      "CALL_ID,PROTOCOL,NETWORKINDICATOR,OPC,DPC,CIC,CHANNEL,CALLREFERENCE,CALLINGNUMBER,"
      "CALLEDNUMBER,SEIZED,ALERTED,ANSWERED,RELEASED,ENDED,RELEASECAUSE,RELEASELOCATION,"
      "RELEASEDBY,OUTCOME,MESSAGES\n";
  const ToolRun capture = Decode(kDecode + "--calls " + kSample);
  ASSERT_EQ(capture.exitCode, 0) << capture.err;
  // Each time is that of a packet in the capture. CALLREFERENCE is empty between the channel 6 and
  // the calling number.
  EXPECT_EQ(capture.out, header +
                             "1,ISUP,3,11522,12163,213,6,,3933399708,4891,2004-07-05 "
                             "13:09:59.862,2004-07-05 13:09:59.986,2004-07-05 13:09:59.986,"
                             "2004-07-05 13:10:16.931,2004-07-05 13:10:16.952,16,0,CALLING,"
                             "ANSWERED,6\n");
  // The same capture's frames as hex text: the times are --local-time (2025-12-09 12:00).
  const ToolRun hex =
      Decode(kDecode + "--calls --local-time 46000.5 " TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
  ASSERT_EQ(hex.exitCode, 0) << hex.err;
  // 46000.5 counts days from 30 December 1899: day 46000 is 9 December 2025 and the half day is
  // noon.
  const std::string noon = "2025-12-09 12:00:00.000";
  // The sample has no ANM, so ANSWERED stays empty and the outcome is CANCELLED; the other four
  // times are all the one given.
  EXPECT_EQ(hex.out, header + "1,ISUP,3,1024,0,169,3,,89628422649,62815830528," + noon + "," +
                         noon + ",," + noon + "," + noon + ",16,0,CALLING,CANCELLED,6\n");
  // Empty input is no error and still prints the header.
  const ToolRun none = Decode(kDecode + "--calls -", "");
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, header);
  EXPECT_NE(Decode(kDecode + "--calls --count -").exitCode, 0) << "one output at a time";
}

}  // namespace
}  // namespace tracer
