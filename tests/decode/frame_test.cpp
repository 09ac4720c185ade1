// Frame headers, the common record lines, the frame decoder's choice of builder and the record
// itself.
#include "decode/frame.h"

#include <gtest/gtest.h>

#include <set>

#include "../support/shipped_decoder.h"
#include "common/date_time.h"
#include "decode/frame_decoder.h"
#include "decode/message_record.h"
#include "ss7/test_helpers.h"

namespace tracer {
namespace {

using testing::Octets;

TEST(Frame, HeaderFieldsAreLittleEndian) {
  TFrameHeader header;
  EXPECT_FALSE(ReadFrameHeader(Octets("01 02 E8 03 00 00 01 34"), header));
  ASSERT_TRUE(ReadFrameHeader(Octets("03 02 FF FF FF FF 02 34 12 AA"), header));
  EXPECT_EQ(header.SignalType, 3);
  EXPECT_EQ(header.Direction, 2);
  EXPECT_EQ(header.Milliseconds, -1);
  EXPECT_EQ(header.SystemType, 2);
  EXPECT_EQ(header.Channel, 0x1234);
}

TEST(Frame, CommonLinesInOrder) {
  TFrameHeader header;
  ASSERT_TRUE(ReadFrameHeader(Octets("01 01 E8 03 00 00 01 03 00"), header));
  TMessageRecord record;
  AddCommonLines(record, 7, header, 46000.5);
  const std::string expected =
      "ControllerID=7\nLocalTime=" + FormatDayNumber(46000.5) +
      "\nSignalType=1\nSystemType=1\nMilliseconds=1000\nDirection=1\nChannel=3\n";
  EXPECT_EQ(record.Text("\n"), expected);
}

TEST(Frame, ParseSplitsHeaderFromPayload) {
  EXPECT_FALSE(ParseFrame(Octets("01 02 E8 03 00 00 01 34")).has_value());
  const auto headerOnly = Octets("01 02 E8 03 00 00 01 34 12");
  const auto empty = ParseFrame(headerOnly);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Payload.empty());
  const auto bytes = Octets("03 02 FF FF FF FF 02 34 12 AA BB");
  const auto frame = ParseFrame(bytes);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->Header.Channel, 0x1234);
  EXPECT_EQ(frame->Payload.data(), bytes.data() + kFrameHeaderSize);  // borrowed, not copied
  EXPECT_EQ(frame->Payload.size(), 2u);
}

// The decoder over the shipped catalogues: the common lines always, then the lines of the
// builder that the frame's type and system type pick.
using Decoder = ::testing::Test;

TEST_F(Decoder, PicksTheBuilderByFrameAndSystemType) {
  struct Case {
    const char* frame;
    std::vector<std::string> lines;  // after the seven common lines
  };
  const Case cases[] = {
      {"01 00 00 00 00 00 01 00 00 81 01 80 00 80 11 20 AA BB",
       {"OPC=2", "DPC=1", "SLS_SLC=8", "NetworkIndicator=2", "Descr=SLTM",
        "Descr2=SLTM, Signalling Link Test Message",
        "SLTM, Signalling Link Test Message.Pattern=20 AA BB "}},
      {"01 00 00 00 00 00 02 00 00 08 02 80 05 05",
       {"CallReference__Value=5", "CallReference__Direction=1", "Table=Q931_SETUP"}},
      // The ISDN builder reads the same octets as an ISDN message: not the SS7 lines.
      {"02 00 00 00 00 00 02 00 00 02 80 05 05",
       {"CallReference__Value=5", "CallReference__Direction=1", "Table=Q931_SETUP"}},
      {"01 00 00 00 00 00 01 00 00",
       {"Descr=Decode Error", "Descr2=Error: Can`t read SIO from stream", "Descr3=Message Dump: "}},
      {"04 00 00 00 00 00 01 00 00 81 01 80 00 80 11 20 AA BB", {}},  // no signalling frame
      {"05 00 00 00 00 00 01 00 00 01 00 02 00 03 00", {}},           // start information
      {"00 00 00 00 00 00 01 00 00", {}},                             // heartbeat
      {"01 00 00 00 00 00 03 00 00 81 01 80 00 80 11 20 AA BB", {}},  // no such system
  };
  TMessageRecord record;
  record.AddStrField("Stale", "from the frame before");
  for (const Case& c : cases) {
    const auto bytes = Octets(c.frame);
    const auto frame = ParseFrame(bytes);
    ASSERT_TRUE(frame.has_value()) << c.frame;
    testing::ShippedDecoder()->Decode(*frame, 3, 46000.5, record);
    ASSERT_GE(record.Count(), 7) << c.frame;
    EXPECT_EQ(record.Line(0), "ControllerID=3");
    EXPECT_EQ(record.Values("SignalType"), std::to_string(frame->Header.SignalType));
    std::vector<std::string> lines;
    for (int i = 7; i < record.Count(); ++i) lines.emplace_back(record.Line(i));
    EXPECT_EQ(lines, c.lines) << c.frame;
  }
}

TEST(MessageRecord, NamesValuesAndLookups) {
  TMessageRecord record;
  record.AddStrField("A", "x=y");
  record.AddIntField("B", -5);
  record.AddStrField({"P", "__", "F"}, "");
  record.AddUIntField({"U"}, 4000000000u);
  record.AddStrField("A", "second");
  record.AddStrField({"N=", "M"}, "v");  // the name ends at the first '='
  ASSERT_EQ(record.Count(), 6);
  EXPECT_EQ(record.Name(5), "N");
  EXPECT_EQ(record.Value(5), "M=v");
  EXPECT_EQ(record.Line(0), "A=x=y");
  EXPECT_EQ(record.Name(0), "A");
  EXPECT_EQ(record.Value(0), "x=y");
  EXPECT_EQ(record.Line(1), "B=-5");
  EXPECT_EQ(record.Name(2), "P__F");
  EXPECT_EQ(record.Value(2), "");
  EXPECT_EQ(record.Value(3), "4000000000");
  EXPECT_EQ(record.Values("A"), "x=y");
  EXPECT_EQ(record.IndexOfName("P__F"), 2);
  EXPECT_EQ(record.IndexOfName("a"), -1);
  EXPECT_EQ(record.Values("missing"), "");
  record.Clear();
  EXPECT_TRUE(record.Empty());
  record.AddStrField("C", "1");
  EXPECT_EQ(record.Text(), "C=1\r\n");
}

// Each line carries its value typed beside its text, and a field id that stays the same for the
// same name from frame to frame; the store reads both through Lines().
TEST(MessageRecord, TypedValuesAndFieldIds) {
  TMessageRecord record;
  const uint8_t octets[] = {0x0A, 0xFF, 0x00};
  auto fill = [&] {
    record.Clear();
    record.AddIntField("ControllerID", -7);
    record.AddTimeField("LocalTime", 46000.5123456);
    record.AddUIntField({"P", "__", "F"}, 4000000000u);
    record.AddStrField("Table", "IAM");
    record.AddBytesField("Dump", octets);
    record.AddIntField("N=M", 3);  // '=' in the name: the value is text
  };
  fill();
  EXPECT_EQ(record.Text("\n"), "ControllerID=-7\nLocalTime=" + FormatDayNumber(46000.5123456) +
                                   "\nP__F=4000000000\nTable=IAM\nDump=0AFF00\nN=M=3\n");
  struct Expected {
    FieldKind kind;
    int64_t number;
  } expected[] = {{FieldKind::Integer, -7}, {FieldKind::Time, 0},  {FieldKind::Integer, 4000000000},
                  {FieldKind::Text, 0},     {FieldKind::Bytes, 0}, {FieldKind::Text, 0}};
  std::vector<FieldId> ids;
  for (int i = 0; i < record.Count(); ++i) {
    SCOPED_TRACE(record.Line(i));
    EXPECT_EQ(record.Kind(i), expected[i].kind);
    if (expected[i].kind == FieldKind::Integer) {
      EXPECT_EQ(record.Integer(i), expected[i].number);
    }
    EXPECT_EQ(record.Names().Name(record.Id(i)), record.Name(i));
    ids.push_back(record.Id(i));
  }
  EXPECT_EQ(record.Days(1), 46000.5123456);
  const std::span<const RecordLine> lines = record.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2].Name, "P__F");
  EXPECT_EQ(lines[2].Value, "4000000000");
  EXPECT_EQ(lines[2].Number, 4000000000);
  EXPECT_EQ(lines[1].Days, 46000.5123456);

  // The next frame: the same names keep their ids, a new name gets the next one.
  fill();
  record.AddStrField("Descr", "x");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(record.Id(i), ids[static_cast<size_t>(i)]);
  EXPECT_EQ(record.Id(6), record.Names().Size() - 1);
  EXPECT_EQ(std::set<FieldId>(ids.begin(), ids.end()).size(), ids.size());
}

// A copy of a name table has a serial of its own and its own look-up: names interned into the
// copy and into the original afterwards do not mix.
TEST(MessageRecord, CopiedNameTablesStayApart) {
  FieldNameTable first;
  const FieldId a = first.Intern("A");
  FieldNameTable second = first;
  EXPECT_NE(second.Serial(), first.Serial());
  EXPECT_EQ(second.Intern("A"), a);
  const FieldId b = second.Intern("B");
  EXPECT_EQ(first.Intern("C"), b);  // the same number, another name: only the serial tells
  EXPECT_EQ(second.Name(b), "B");
  EXPECT_EQ(first.Name(b), "C");
  first = second;
  EXPECT_EQ(first.Intern("B"), b);
  EXPECT_EQ(first.Name(a), "A");
}

}  // namespace
}  // namespace tracer
