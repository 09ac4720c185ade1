// The ISDN record builder, from octets to record lines: call reference, Table, field lines of
// every kind, every decode-error path, and a truncation sweep over valid frames.
#include "decode/isdn_record_builder.h"

#include <gtest/gtest.h>

#include "isdn/catalogue.h"
#include "ss7/test_helpers.h"

namespace tracer {
namespace {

using testing::Octets;

// SETUP (5) lists Bearer (0x04), Called (0x70) and SendingComplete (0xA1); DISC (0x45) lists Cause.
class SmallIsdnCatalogue : public ::testing::Test {
 protected:
  // Both suites in this document that use the fixture run this, one after the other, and share the
  // static pointers. The files must be written before the catalogue is built from their folder.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing::TempFolder>();
    // The %s in FileName is replaced by a name from Codes, so Bearer is described in Bearer.ini.
    // Codes may be decimal or 0x hexadecimal.
    folder_->Write("Parameters.ini",
                   "[General]\nFileName=%s.ini\n[Codes]\nBearer=4\nCalled=0x70\nSendingComplete="
                   "0xA1\nCause=8\n");
    // Bits are counted from the lowest bit of the first octet, so Bit=8 starts the second. For 80
    // 90 A3, Capability is 0x80 & 0x1F = 0, Ext is bit 7 = 1, Rate is 0x90 & 0x1F = 16, and the
    // appendix takes A3, which lies beyond the two octets of Size.
    folder_->Write("Bearer.ini",
                   "[General]\nSize=2\n[.Capability]\nType=Enum\nBit=0\nLength=5\n0=speech\n"
                   "[.Ext]\nType=Bit\nBit=7\n[.Rate]\nType=Integer\nBit=8\nLength=5\n[.More]\nType="
                   "Appendix\n");
    // Digits has no position of its own and takes what follows the one fixed octet: 81 31 32 33 34
    // gives Plan 1 and the text 1234.
    folder_->Write(
        "Called.ini",
        "[General]\nSize=1\n[.Plan]\nType=Integer\nBit=0\nLength=4\n[.Digits]\nType=Ascii\n");
    // With no fields, this element is accepted but adds no line to the record.
    folder_->Write("SendingComplete.ini", "[General]\nSize=0\n");
    // CauseValue covers seven bits, which leaves out the top bit of its octet: 0x90 gives 16.
    folder_->Write("Cause.ini",
                   "[General]\nSize=2\n[.Location]\nType=Enum\nBit=0\nLength=4\n[.CauseValue]"
                   "\nType=Integer\nBit=8\nLength=7\n"
                   "[.Diag]\nType=Appendix\n");
    // The section name of the message becomes the value of the Table line, and elements outside
    // its M and O lists end up in UnknownParameters.
    folder_->Write("Messages.ini",
                   "[Codes]\nSETUP=5\nDISC=0x45\n[SETUP]\nM=Bearer\nO=SendingComplete, "
                   "Called\n[DISC]\nM=Cause\n");
    catalogue_ = std::make_unique<isdn::Catalogue>(folder_->Dir());
  }
  static void TearDownTestSuite() {
    // The catalogue goes first, while the folder it was built from still exists.
    catalogue_.reset();
    folder_.reset();
  }
  // Each call starts from a new record, so no line can come from an earlier case, and the lines
  // are copied into strings before that record is destroyed.
  static std::vector<std::string> Build(uint8_t signalType, std::string_view payload) {
    TMessageRecord record;
    BuildISDNRecord(signalType, Octets(payload), *catalogue_, record);
    std::vector<std::string> lines;
    for (int i = 0; i < record.Count(); ++i) lines.emplace_back(record.Line(i));
    return lines;
  }
  static std::unique_ptr<testing::TempFolder> folder_;
  static std::unique_ptr<isdn::Catalogue> catalogue_;
};
std::unique_ptr<testing::TempFolder> SmallIsdnCatalogue::folder_;
std::unique_ptr<isdn::Catalogue> SmallIsdnCatalogue::catalogue_;

// 08 is the discriminator, 02 the length of the call reference, 80 05 the reference (top bit for
// the direction, value 5) and the next 05 the type SETUP. The elements are 04 with three octets,
// the lone octet A1, and 70 with five octets.
constexpr const char* kSetup = "08 02 80 05 05 04 03 80 90 A3 A1 70 05 81 31 32 33 34";
const std::vector<std::string> kSetupLines = {"CallReference__Value=5",
                                              "CallReference__Direction=1",
                                              "Table=SETUP",
                                              "Bearer__Capability=0",
                                              "Bearer__Ext=1",
                                              "Bearer__Rate=16",
                                              "Bearer__More=A3",
                                              "Called__Plan=1",
                                              "Called__Digits=1234"};

// The name becomes part of the test's name, so it must be unique and hold only characters that
// GoogleTest accepts there.
struct BuildCase {
  const char* name;
  uint8_t signalType;
  std::string payload;
  std::vector<std::string> lines;
};

class IsdnRecords : public SmallIsdnCatalogue, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(IsdnRecords, FromOctetsToLines) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(Build(c.signalType, c.payload), c.lines);
}

// Signal type 2 comes without the discriminator, and the builder counts it as if present: 02 80 05
// 7B 08 02 becomes seven octets, and the dump shows the two after the five of the header. Fewer
// than four octets and exactly four fail with different messages. Unknown elements are gathered in
// one line as decimal code, colon, hexadecimal content and semicolon; 1E 02 82 88 gives 30:8288;
// and the lone A2 gives 162: with nothing after the colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsdnRecords,
    ::testing::Values(
        BuildCase{"Setup", 1, kSetup, kSetupLines},
        BuildCase{"SetupWithoutDiscriminator", 2, std::string(kSetup).substr(3), kSetupLines},
        BuildCase{"SetupType3", 3, kSetup, kSetupLines},
        // Call reference length 1: octet 3 belongs to the header, the next octet is the type.
        BuildCase{"OneOctetCallReference",
                  1,
                  "08 01 05 45 45 08 02 81 90",
                  {"CallReference__Value=5", "CallReference__Direction=0", "Table=DISC",
                   "Cause__Location=1", "Cause__CauseValue=16", "Cause__Diag="}},
        BuildCase{"ThreeOctets",
                  1,
                  "08 02 80",
                  {"Descr=Decode Error", "Descr2=Error: Can`t read PRI from stream",
                   "Descr3=Message Dump: "}},
        BuildCase{"EmptyTypeTwoPayload",
                  2,
                  "",
                  {"Descr=Decode Error", "Descr2=Error: Can`t read PRI from stream",
                   "Descr3=Message Dump: "}},
        BuildCase{"FourOctets",
                  1,
                  "08 02 80 05",
                  {"Descr=Decode Error", "Descr2=Error: Can`t load packet from stream.",
                   "Descr3=Message Dump: "}},
        BuildCase{"UnknownMessageType",
                  1,
                  "08 02 80 05 7B 08 02 81 90",
                  {"Descr=Decode Error", "Descr2=Error: Unknown Message Type: 0x7B",
                   "Descr3=Message Dump: 08 02 81 90 "}},
        BuildCase{"UnknownType2DumpCountsAddedOctet",
                  2,
                  "02 80 05 7B 08 02",
                  {"Descr=Decode Error", "Descr2=Error: Unknown Message Type: 0x7B",
                   "Descr3=Message Dump: 08 02 "}},
        // Element 0x1E (2 octets) and single-octet element 0xA2 are not in SETUP's catalogue.
        BuildCase{"UnknownElements",
                  1,
                  "08 02 00 07 05 1E 02 82 88 04 02 80 90 A2",
                  {"CallReference__Value=7", "CallReference__Direction=0", "Table=SETUP",
                   "Bearer__Capability=0", "Bearer__Ext=1", "Bearer__Rate=16",
                   "Bearer__More=", "UnknownParameters=30:8288;162:"}},
        BuildCase{"NoElements",
                  1,
                  "08 02 00 07 05",
                  {"CallReference__Value=7", "CallReference__Direction=0", "Table=SETUP"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmallIsdnCatalogue, AbsentPacketAddsNothing) {
  TMessageRecord record;
  // A null packet must leave the record empty instead of being read.
  AddQ931Fields(nullptr, record);
  EXPECT_TRUE(record.Empty());
}

TEST_F(SmallIsdnCatalogue, TruncationSweepAndDamagedFrames) {
  const auto valid = Octets(kSetup);
  // Exactly one outcome must hold: a Table line, or an error. The three error lines come last, so
  // Decode Error is looked for three lines from the end, and the count is tested first to keep
  // that index from going negative.
  auto check = [](const TMessageRecord& record) {
    const bool decoded = record.IndexOfName("Table") >= 0;
    const bool failed = record.Count() >= 3 && record.Value(record.Count() - 3) == "Decode Error";
    return decoded != failed;
  };
  for (uint8_t signalType : {1, 2, 3}) {
    // The range takes in both the empty payload and the whole frame. Type 2 gets the discriminator
    // as well, so even its uncut frame is read one octet out of step.
    for (size_t n = 0; n <= valid.size(); ++n) {
      TMessageRecord record;
      BuildISDNRecord(signalType, std::span(valid).first(n), *catalogue_, record);
      EXPECT_TRUE(check(record)) << "cut to " << n << "\n" << record.Text("\n");
    }
  }
  // The fixed seed makes each run produce the same frames, so a failure can be repeated. The high
  // half is returned because the low bits of such a generator repeat after short periods.
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 5000; ++round) {
    auto frame = valid;
    // One to four writes are made, though two may hit the same octet. They come before the cut
    // because the remainder by frame.size() needs a frame that is not empty.
    for (int i = 0, changes = 1 + static_cast<int>(next() % 4); i < changes; ++i) {
      frame[next() % frame.size()] = static_cast<uint8_t>(next());
    }
    // The + 1 lets the frame keep its full length; the new length may also be 0.
    frame.resize(next() % (frame.size() + 1));
    TMessageRecord record;
    BuildISDNRecord(static_cast<uint8_t>(1 + next() % 3), frame, *catalogue_, record);
    // ASSERT ends the test at the first bad frame and prints its record, where the sweep above
    // goes on through all its cuts.
    ASSERT_TRUE(check(record)) << record.Text("\n");
  }
}

}  // namespace
}  // namespace tracer
