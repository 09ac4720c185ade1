// The SS7 record builder, from octets to record lines: label, CIC, Table and field lines, the
// link test lines, every decode-error path, and a truncation sweep over valid frames.
#include "decode/ss7_record_builder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/shipped_decoder.h"
#include "decode/frame_decoder.h"
#include "ss7/catalogue.h"
#include "ss7/test_helpers.h"

namespace tracer {
namespace {

using testing::Octets;

// Copies the lines in record order, so comparing the result with an expected list checks names,
// values, order and the absence of extra lines at once.
std::vector<std::string> Lines(const TMessageRecord& record) {
  std::vector<std::string> lines;
  for (int i = 0; i < record.Count(); ++i) lines.emplace_back(record.Line(i));
  return lines;
}

// A small catalogue: message IAMX (code 1) with a fixed, a number and two optional parameters.
class SmallCatalogue : public ::testing::Test {
 protected:
  // Runs once per test suite, not per test. Ss7Records inherits it and is a suite of its own, so
  // the folder and the catalogue are built again for it after a teardown.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing::TempFolder>();
    // FileName is a pattern for the parameter's name, so Nat is described in Nat.ini. The codes
    // return in the frames: 12 introduces Cause in the optional part.
    folder_->Write(
        "Parameters.ini",
        "[General]\nFileName=%s.ini\n[Codes]\nNat=6\nCalled=4\nCause=0x12\nExtra=0x20\n");
    folder_->Write("Nat.ini",
                   "[General]\nType=Fixed\n[.Sat]\nType=Enum\nBit=0\nLength=2\n0=none\n");
    // Two octets come before the digits. In 83 90 21 03 the low seven bits of 83 give NAI 3, bit
    // 15 is the top bit of 90 and gives INN 1, and the odd flag in 83 cuts the digits to 123.
    folder_->Write("Called.ini",
                   "[General]\nType=Number\nSize=2\n[.ODD]\n[.NAI]\nType=Integer\nBit=0\nLength=7\n"
                   "[.INN]\nBit=15\n[.Digits]\nType=Digits\n");
    // Bits are counted from the lowest bit of the first octet, so bit 8 starts the second one: 85
    // 90 AA gives location 5, cause value 16 and the rest, AA, as Diag. The record shows the
    // number 5 and not the enum text RLN.
    folder_->Write("Cause.ini",
                   "[General]\nSize=2\n[.Location]\nType=Enum\nBit=0\nLength=4\n5=RLN\n"
                   "[.CauseValue]\nType=Integer\nBit=8\nLength=7\n[.Diag]\nType=Appendix\n");
    folder_->Write("Extra.ini", "[.V]\nType=Integer\nBit=0\nLength=8\n");
    // F, V and O list the fixed, variable and optional parameters. V has one entry, so an IAMX has
    // one pointer for Called and one for the optional part.
    folder_->Write("Messages.ini", "[Codes]\nIAMX=1\n[IAMX]\nF=Nat\nV=Called\nO=Cause, Extra\n");
    // Comes last, because the catalogue is read from the files written above.
    catalogue_ = std::make_unique<ss7::Catalogue>(folder_->Dir());
  }
  static void TearDownTestSuite() {
    catalogue_.reset();
    folder_.reset();
  }
  static std::vector<std::string> Build(uint8_t signalType, std::string_view payload) {
    TMessageRecord record;
    const auto octets = Octets(payload);
    BuildSS7Record(signalType, octets, *catalogue_, record);
    return Lines(record);
  }
  static std::unique_ptr<testing::TempFolder> folder_;
  static std::unique_ptr<ss7::Catalogue> catalogue_;
};
std::unique_ptr<testing::TempFolder> SmallCatalogue::folder_;
std::unique_ptr<ss7::Catalogue> SmallCatalogue::catalogue_;

// CIC 5, IAMX, Nat 01, called number (NAI 3, INN 1, digits 123), cause (location 5, value 16,
// diagnostic AA).
constexpr const char* kIsup = "05 00 01 01 02 06 04 83 90 21 03 12 03 85 90 AA 00";
// The trailing space matters, since the text is joined directly to kIsup. After the SIO, the
// octets 01 80 00 80 are 0x80008001 with the low octet first: DPC 1 in the low 14 bits, OPC 2 in
// the next 14, SLS 8 in the top four.
constexpr const char* kLabel = "85 01 80 00 80 ";

struct BuildCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // With 1 the payload starts with SIO and label, and the label lines are written. With 2 it
  // starts at the CIC. With 3 SIO and label are there, but no label lines are written.
  uint8_t signalType;
  std::string payload;
  std::vector<std::string> lines;
};

class Ss7Records : public SmallCatalogue, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(Ss7Records, FromOctetsToLines) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(Build(c.signalType, c.payload), c.lines);
}

// How kIsup leads to these lines: CIC 05 00 is 5 with the low octet first, then type 01 and Nat
// 01. Pointer 02 leads to length 04 and the called number, and pointer 06 leads to code 12 with
// its three octets. The closing 00 ends the optional part.
const std::vector<std::string> kIsupLines = {
    "CIC=5",         "Table=IAMX",         "Nat__Sat=1",        "Called__NAI=3",
    "Called__INN=1", "Called__Digits=123", "Cause__Location=5", "Cause__CauseValue=16",
    "Cause__Diag=AA"};

// head is taken by value, so the shared line lists stay unchanged.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The label lines; SIO 0x85 and 0x81 come from the national network (2).
const std::vector<std::string> kLabelLines = {"OPC=2", "DPC=1", "SLS_SLC=8", "NetworkIndicator=2"};

// The error cases fix what survives a failure. Test and management frames keep their label lines,
// while an unknown subsystem or message type leaves just the three error lines. The message dump
// starts behind the label. In CicSpareBitsCount the pointer 01 leads to the next octet, 00, which
// serves both as the length of an empty called number and as the zero optional pointer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ss7Records,
    ::testing::Values(
        BuildCase{"IsupWithLabel", 1, std::string(kLabel) + kIsup, With(kLabelLines, kIsupLines)},
        BuildCase{"IsupWithoutSioAndLabel", 2, kIsup, kIsupLines},
        BuildCase{"InternationalNetwork", 1, std::string("05 01 80 00 80 ") + kIsup,
                  With({"OPC=2", "DPC=1", "SLS_SLC=8", "NetworkIndicator=0"}, kIsupLines)},
        BuildCase{"ReservedNationalNetwork", 1, std::string("C5 01 80 00 80 ") + kIsup,
                  With({"OPC=2", "DPC=1", "SLS_SLC=8", "NetworkIndicator=3"}, kIsupLines)},
        // Optional parameters 0xF4 (5 octets) and 0x33 (empty) are not in the catalogue.
        BuildCase{"UnknownOptionalParameters", 2,
                  "05 00 01 01 02 06 04 83 90 21 03 F4 05 01 02 03 04 05 12 03 85 90 AA 33 00 00",
                  With(kIsupLines, {"UnknownParameters=244:0102030405;51:"})},
        BuildCase{"IsupLabelNotWritten", 3, std::string(kLabel) + kIsup, kIsupLines},
        BuildCase{"Sltm", 1, "81 01 80 00 80 11 20 AA BB",
                  With(kLabelLines, {"Descr=SLTM", "Descr2=SLTM, Signalling Link Test Message",
                                     "SLTM, Signalling Link Test Message.Pattern=20 AA BB "})},
        BuildCase{"Slta",
                  3,
                  "81 01 80 00 80 21 20 AA BB",
                  {"Descr=SLTA", "Descr2=SLTM, Signalling Link Test Acknowledge",
                   "SLTM, Signalling Link Test Acknowledge.Pattern=20 AA BB "}},
        BuildCase{"OtherTestHeading", 1, "81 01 80 00 80 12 00",
                  With(kLabelLines, {"Descr=Test Subsystem Message", "Descr=Decode Error",
                                     "Descr2=Error: Unknown test subsystem message code",
                                     "Descr3=Message Dump: 12 00 "})},
        BuildCase{"TestFrameWithoutHeading",
                  3,
                  "81 01 80 00 80",
                  {"Descr=Test Subsystem Message", "Descr=Decode Error",
                   "Descr2=Error: Unknown test subsystem message code", "Descr3=Message Dump: "}},
        BuildCase{"MtpManagement", 1, "00 01 80 00 80 14 E8 03",
                  With({"OPC=2", "DPC=1", "SLS_SLC=8", "NetworkIndicator=0"},
                       {"Descr=Decode Error", "Descr2=Error: Unsupported subsystem code 0",
                        "Descr3=Message Dump: 14 E8 03 "})},
        BuildCase{"Sccp",
                  1,
                  "83 01 80 00 80 09 00",
                  {"Descr=Decode Error", "Descr2=Error: Unknown Subsystem Code: 0x03",
                   "Descr3=Message Dump: 09 00 "}},
        BuildCase{"EmptyIsupPayload",
                  2,
                  "",
                  {"Descr=Decode Error", "Descr2=Error: Can`t load packet from stream.",
                   "Descr3=Message Dump: "}},
        BuildCase{"EmptyFrame",
                  1,
                  "",
                  {"Descr=Decode Error", "Descr2=Error: Can`t read SIO from stream",
                   "Descr3=Message Dump: "}},
        BuildCase{"UnknownMessageType",
                  1,
                  "85 01 80 00 80 05 00 FE",
                  {"Descr=Decode Error", "Descr2=Error: Unknown Message Type: 0xFE",
                   "Descr3=Message Dump: 05 00 FE "}},
        BuildCase{"MissingPointer",
                  2,
                  "05 00 01 01",
                  {"Descr=Decode Error", "Descr2=Error: Can`t load parameter pointer.",
                   "Descr3=Message Dump: 05 00 01 01 "}},
        BuildCase{"OptionalPartPointerZero",
                  2,
                  "05 00 01 01 02 00 04 83 90 21 03 12 03 85 90 AA 00",
                  {"CIC=5", "Table=IAMX", "Nat__Sat=1", "Called__NAI=3", "Called__INN=1",
                   "Called__Digits=123"}},
        BuildCase{"CicSpareBitsCount",
                  3,
                  "85 01 80 00 80 FF FF 01 00 01 00",
                  {"CIC=65535", "Table=IAMX", "Nat__Sat=0", "Called__NAI=0", "Called__INN=0",
                   "Called__Digits="}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmallCatalogue, AbsentPacketAddsNothing) {
  TMessageRecord record;
  AddIsupFields(nullptr, record);
  EXPECT_TRUE(record.Empty());
}

// Every prefix of every valid frame decodes without a crash into either the message lines or
// the decode-error lines.
TEST_F(SmallCatalogue, TruncationSweep) {
  // An ISUP message, a link test message and a management frame. The last has no successful
  // decode, so each of its prefixes must end in the error lines, at least when the label is
  // expected.
  const std::string frames[] = {std::string(kLabel) + kIsup, "81 01 80 00 80 11 20 AA BB",
                                "00 01 80 00 80 14 E8 03"};
  for (const std::string& text : frames) {
    const auto frame = Octets(text);
    for (uint8_t signalType : {1, 2, 3}) {
      // Runs from the empty frame up to and including the whole one.
      for (size_t n = 0; n <= frame.size(); ++n) {
        TMessageRecord record;
        BuildSS7Record(signalType, std::span(frame).first(n), *catalogue_, record);
        ASSERT_FALSE(record.Empty());
        const bool decoded = record.IndexOfName("Table") >= 0 || record.Values("Descr") == "SLTM";
        // The error block is the last three lines, so its first line is looked up by position.
        // Searching by name would be ambiguous, because an unknown test heading writes another
        // Descr line before it.
        const bool failed =
            record.Count() >= 3 && record.Value(record.Count() - 3) == "Decode Error";
        // Both flags true is as wrong as both false: a record must not hold a decoded message and
        // an error block together.
        EXPECT_TRUE(decoded != failed)
            << text << " cut to " << n << " (type " << int{signalType} << ")\n"
            << record.Text("\n");
      }
    }
  }
}

// Frames with random octets overwritten still decode into one of the two outcomes (run under the
// sanitizers, this also shows that no read leaves the frame).
TEST_F(SmallCatalogue, MutatedFrames) {
  const auto valid = Octets(std::string(kLabel) + kIsup);
  // A fixed seed and plain 32-bit arithmetic give the same frames on every platform, so a failing
  // round can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short period, so the upper 16 are used.
    return seed >> 16;
  };
  for (int round = 0; round < 5000; ++round) {
    auto frame = valid;
    const int changes = 1 + static_cast<int>(next() % 4);
    // The same octet may be hit more than once. frame is a fresh copy of the valid frame here, so
    // the modulo is never by zero.
    for (int i = 0; i < changes; ++i) frame[next() % frame.size()] = static_cast<uint8_t>(next());
    // Cuts the 22 octets to a length from 0 to 22, so overwriting and truncation are tested
    // together.
    frame.resize(next() % (frame.size() + 1));
    TMessageRecord record;
    BuildSS7Record(static_cast<uint8_t>(1 + next() % 3), frame, *catalogue_, record);
    const std::string descr = record.Values("Descr");
    // SLTA is accepted as well, because a changed SIO and heading can turn the frame into either
    // link test message.
    const bool decoded = record.IndexOfName("Table") >= 0 || descr == "SLTM" || descr == "SLTA";
    const bool failed = record.Count() >= 3 && record.Value(record.Count() - 3) == "Decode Error";
    ASSERT_TRUE(decoded != failed) << record.Text("\n");
  }
}

// The frames of a real call (IAM, ACM, two CPG, REL, RLC) through the shipped catalogue.
class RealCall : public ::testing::Test {
 protected:
  static const decode::FrameDecoder& Shipped() { return *testing::ShippedDecoder(); }

  // Blank lines and lines starting with # are skipped, and each remaining line is one frame with
  // its header. A file that cannot be opened gives an empty list, which the frame count check in
  // DecodesByTheStandard reports.
  static std::vector<std::vector<uint8_t>> Frames() {
    std::vector<std::vector<uint8_t>> frames;
    std::ifstream in(TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != '#') frames.push_back(Octets(line));
    }
    return frames;
  }
  static TMessageRecord Record(const std::vector<uint8_t>& frame) {
    const auto parsed = ParseFrame(frame);
    // EXPECT does not leave the function, so the if below is still needed to keep an empty result
    // from being dereferenced. In that case an empty record is returned and the value checks fail
    // as well.
    EXPECT_TRUE(parsed.has_value());
    TMessageRecord record;
    if (parsed) Shipped().Decode(*parsed, 0, 45000.0, record);
    return record;
  }
};

TEST_F(RealCall, DecodesByTheStandard) {
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 6u);
  const char* tables[] = {"IAM", "ACM", "CPG", "CPG", "REL", "RLC"};
  for (size_t i = 0; i < frames.size(); ++i) {
    const TMessageRecord record = Record(frames[i]);
    EXPECT_EQ(record.Values("Table"), tables[i]);
    // The six messages belong to one call and so share its circuit.
    EXPECT_EQ(record.Values("CIC"), "169");
    EXPECT_EQ(record.IndexOfName("Descr"), -1) << record.Text("\n");
  }
  const TMessageRecord iam = Record(frames[0]);
  // The called digits end in F, which shows that a digit value above 9 is kept as a hexadecimal
  // letter and not dropped.
  const std::pair<const char*, const char*> expected[] = {
      {"OPC", "1024"},
      {"DPC", "0"},
      {"SLS_SLC", "0"},
      {"CalledPartyNumber__NAI", "3"},
      {"CalledPartyNumber__INN", "0"},
      {"CalledPartyNumber__NPI", "1"},
      {"CalledPartyNumber__Digits", "62815830528F"},
      {"CallingPartyNumber__NAI", "3"},
      {"CallingPartyNumber__NI", "0"},
      {"CallingPartyNumber__NPI", "1"},
      {"CallingPartyNumber__APRI", "0"},
      {"CallingPartyNumber__Screening", "3"},
      {"CallingPartyNumber__Digits", "89628422649"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(iam.Values(name), value) << name;

  const TMessageRecord rel = Record(frames[4]);
  EXPECT_EQ(rel.Values("CauseIndicators__Location"), "0");
  EXPECT_EQ(rel.Values("CauseIndicators__CodingStd"), "0");
  EXPECT_EQ(rel.Values("CauseIndicators__CauseValue"), "16");
  // The same originating point code as in the IAM: the side that set up the call also releases it.
  EXPECT_EQ(rel.Values("OPC"), "1024");
}

TEST_F(RealCall, TruncationSweep) {
  for (const auto& frame : Frames()) {
    // BuildSS7Record expects the signalling octets alone, so the frame header is removed first.
    // The span is a view into frame, and the prefixes below are taken without copying.
    const auto payload = std::span(frame).subspan(kFrameHeaderSize);
    // The signal type is forced here and not taken from the frame header, so the payload is also
    // read with the wrong layout. That too must end in one of the two outcomes.
    for (uint8_t signalType : {1, 2, 3}) {
      for (size_t n = 0; n <= payload.size(); ++n) {
        TMessageRecord record;
        BuildSS7Record(signalType, payload.first(n), Shipped().Ss7(), record);
        const bool decoded = record.IndexOfName("Table") >= 0;
        const bool failed =
            record.Count() >= 3 && record.Value(record.Count() - 3) == "Decode Error";
        EXPECT_TRUE(decoded != failed) << "cut to " << n << " (type " << int{signalType} << ")\n"
                                       << record.Text("\n");
      }
    }
  }
}

}  // namespace
}  // namespace tracer
