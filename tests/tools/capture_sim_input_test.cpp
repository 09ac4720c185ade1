// capture-sim inputs: replay files, option values, and the summary it writes.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "message_names.h"
#include "replay_file.h"
#include "sim_options.h"
#include "sim_summary.h"

namespace tracer::sim {
namespace {

// These tests feed small literal inputs and two sample files to the replay reader, the frame
// classifier, the option parsers and the summary, and compare results with values written out by
// hand. Replay text and captures both become lists of frames whose names are taken from their
// octets. Malformed input has to raise an exception whose type, and in places exact text, is part
// of what is checked. No test depends on another's state.
TEST(CaptureSimReplay, ReadsFramesWithAndWithoutBlanksAndSkipsComments) {
  const auto frames = ParseReplayText(
      "# a comment\n"
      "\n"
      "01 00 00 00 00 00 01 03 00 C5 00 00 00 01 A9 00 10 00\r\n"
      "   # indented comment\n"
      "0200000000000101008A000C0200028090\n"
      "01 00 00 00 00 00 02 01 00 08 02 00 05 05",
      "inline");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Bytes.size(), 18u);
  EXPECT_EQ(frames[0].Name, "RLC");
  EXPECT_EQ(frames[1].Name, "REL") << "short form: the message type follows the CIC";
  EXPECT_EQ(frames[2].Name, "Q931_SETUP");
}

TEST(CaptureSimReplay, MalformedLinesNameSourceAndLine) {
  struct TCase {
    const char* text;
    const char* message;
  };
  for (const auto& c :
       {TCase{"01 00 00 00 00 00 01 03\n", "f.hex:1: a frame needs its 9-byte header"},
        TCase{"# x\n01 00 00 00 00 00 01 03 00 C\n", "f.hex:2: odd number of hex digits"},
        TCase{"01 0 00 00 00 00 01 03 00 C5\n", "f.hex:1: hex digits must come in pairs"},
        TCase{"01 00 00 00 00 00 01 03 00 G5\n", "f.hex:1: not a hex digit: 'G'"}}) {
    try {
      ParseReplayText(c.text, "f.hex");
      // Reached only when nothing was thrown; it is not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& error) {
      // The whole text is compared, so any rewording of a parser message has to be repeated here.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(CaptureSimReplay, SampleCallKeepsItsMessageNames) {
  const auto frames = LoadReplayFile(std::string(TRACER_TESTDATA_DIR) + "/isup-call-m2ua.hex");
  std::vector<std::string> names;
  for (const auto& frame : frames) names.push_back(frame.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"IAM", "ACM", "CPG", "CPG", "REL", "RLC"}));
  // A missing file is an error and not an empty replay.
  EXPECT_THROW(LoadReplayFile(std::string(TRACER_TESTDATA_DIR) + "/no-such-file.hex"),
               std::runtime_error);
}

TEST(CaptureSimReplay, CaptureFramesKeepTheirNamesAndPacketTimes) {
  // The same loader takes a packet capture as well as hex text.
  const auto frames = LoadReplayFile(std::string(TRACER_TESTDATA_DIR) + "/tcpdump-isup-m3ua.pcap");
  std::vector<std::string> names;
  for (const auto& frame : frames) names.push_back(frame.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"IAM", "CFN", "ACM", "ANM", "REL", "RLC"}));
  // Fatal, because the lines below index up to frame 4.
  ASSERT_EQ(frames.size(), 6u);
  // The REL follows the IAM by 17.068921 s in the capture.
  EXPECT_EQ(frames[4].TimeMicroseconds - frames[0].TimeMicroseconds, 17068921);
  EXPECT_EQ(frames[0].Bytes[kFrameSystemTypeOffset], kSystemSS7);
}

TEST(CaptureSimReplay, ClassifiesEveryKindOfFrame) {
  struct TCase {
    std::vector<uint8_t> frame;
    const char* name;
  };
  // Each frame is a 9-octet header, with the form first and the system at octet 6, then the
  // payload. The 0x83 case has the IAM type octet where ISUP would have it, yet must stay "other"
  // because the service is not 5.
  const std::vector<TCase> cases = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, "heartbeat"},
      {{5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0}, "start"},
      {{1, 0, 0, 0, 0, 0, 1, 0, 0, 0x81, 1, 0, 0, 0, 0x11, 0x10, 0xAA}, "other"},  // SLTM
      {{1, 0, 0, 0, 0, 0, 1, 0, 0, 0x80, 1, 0, 0, 0, 0x14, 0xE8, 0x03}, "other"},  // TFP
      {{3, 0, 0, 0, 0, 0, 1, 0, 0, 0x85, 1, 0, 0, 0, 0x05, 0x00, 0x2C}, "CPG"},
      {{1, 0, 0, 0, 0, 0, 1, 0, 0, 0x85, 1, 0, 0, 0, 0x05, 0x00, 0x77},
       "other"},  // no such ISUP type
      {{1, 0, 0, 0, 0, 0, 1, 0, 0, 0x83, 1, 0, 0, 0, 0x05, 0x00, 0x01}, "other"},  // SCCP
      {{2, 0, 0, 0, 0, 0, 2, 0, 0, 0x02, 0x80, 0x05, 0x5A}, "Q931_RELEASE_COMPLETE"},
      {{3, 0, 0, 0, 0, 0, 2, 0, 0, 0x08, 0x02, 0x80, 0x05, 0x7D}, "Q931_STATUS"},
      {{1, 0, 0, 0, 0, 0, 2, 0, 0, 0x08, 0x02, 0x80}, "other"},  // cut before the type
      {{1, 0, 0, 0, 0, 0, 9, 0, 0, 0x08}, "other"},              // unknown system
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyFrame(c.frame), c.name) << c.name;
}

TEST(CaptureSimOptions, ValuesAreParsedOrRefusedWithTheirOption) {
  TSimOptions options;
  ParseListen("127.0.0.2:4000", options);
  EXPECT_EQ(options.ListenHost, "127.0.0.2");
  EXPECT_EQ(options.ListenPort, 4000);
  // 65535 is the largest part accepted; 70000 is among the refused values below.
  ParseVersion("3.10.65535", options);
  EXPECT_EQ(options.Version[0], 3);
  EXPECT_EQ(options.Version[1], 10);
  EXPECT_EQ(options.Version[2], 65535);
  // The systems may come in either order, and one left out counts as 0.
  const auto mix = ParseMix("isdn=1,ss7=3");
  EXPECT_EQ(mix.SS7, 3u);
  EXPECT_EQ(mix.ISDN, 1u);
  EXPECT_EQ(ParseMix("ss7=100").ISDN, 0u);

  // In turn: no colon, no port, no host, a port above 65535, and trailing text after the number.
  for (const char* bad : {"4000", "127.0.0.1:", ":4000", "127.0.0.1:65536", "127.0.0.1:4x"}) {
    EXPECT_THROW(ParseListen(bad, options), std::invalid_argument) << bad;
  }
  for (const char* bad : {"1.2", "1.2.3.4", "1..3", "1.2.70000", "a.b.c"}) {
    EXPECT_THROW(ParseVersion(bad, options), std::invalid_argument) << bad;
  }
  // Both shares at zero are refused as well, since no traffic could be drawn from such a mix.
  for (const char* bad : {"ss7=0,isdn=0", "ss7", "sip=3", "ss7=-1", ""}) {
    EXPECT_THROW(ParseMix(bad), std::invalid_argument) << bad;
  }
  // Needs no failure for a missing exception, as the loop above already demands one for this
  // value. Here the text must name both the option and the refused input.
  try {
    ParseMix("sip=3");
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("--mix"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("sip=3"), std::string::npos);
  }
}

TEST(CaptureSimSummary, JsonHoldsSignallingMessagesOnly) {
  TSimSummary summary;
  for (const char* name : {"start", "IAM", "IAM", "heartbeat", "other", "Q931_SETUP"})
    summary.Count(name);
  // Start and heartbeat are left out. Keys are in byte order, so capitals come before "other".
  EXPECT_EQ(summary.Json(), "{\n  \"IAM\": 2,\n  \"Q931_SETUP\": 1,\n  \"other\": 1\n}\n");
  // Two IAM, one SETUP and one "other" make 4; the start and the heartbeat have counters of their
  // own.
  EXPECT_EQ(summary.SignallingTotal(), 4u);
  EXPECT_EQ(summary.Heartbeats(), 1u);
  EXPECT_EQ(summary.StartInfos(), 1u);
  // An empty summary is written on one line, without the line break that entries bring.
  EXPECT_EQ(TSimSummary().Json(), "{}\n");
}

}  // namespace
}  // namespace tracer::sim
