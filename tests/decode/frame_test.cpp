// Frame headers, the common record lines, the choice of builder and the record itself.
#include "capture/frame.h"

#include <gtest/gtest.h>

#include "capture/message_record.h"
#include "common/date_time.h"
#include "ss7/catalogue.h"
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

TEST(Frame, OnlySignallingFramesGetBuilderLines) {
  ss7::FreeSS7Catalogue();
  struct Case {
    const char* header;
    bool lines;
  };
  const Case cases[] = {
      {"01 00 00 00 00 00 01 00 00", true},  {"02 00 00 00 00 00 01 00 00", true},
      {"03 00 00 00 00 00 01 00 00", true},  {"04 00 00 00 00 00 01 00 00", false},
      {"05 00 00 00 00 00 01 00 00", false}, {"01 00 00 00 00 00 03 00 00", false}};
  for (const Case& c : cases) {
    TFrameHeader header;
    ASSERT_TRUE(ReadFrameHeader(Octets(c.header), header));
    TMessageRecord record;
    BuildRecord(record, header, {});
    EXPECT_EQ(!record.Empty(), c.lines) << c.header;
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

}  // namespace
}  // namespace tracer
