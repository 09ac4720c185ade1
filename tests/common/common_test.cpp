// Hex strings, words, bit fields, integer conversion, string lists, column names, day numbers.
#include <gtest/gtest.h>

#include <climits>

#include "common/bit_field.h"
#include "common/date_time.h"
#include "common/field_name.h"
#include "common/hex_string.h"
#include "common/int_conv.h"
#include "common/string_list.h"
#include "common/words.h"

namespace tracer {
namespace {

// A run of delimiters counts as one separator, and delimiters at either end make no empty word, so
// this text holds C5, 00 and 0A. Word numbers start at 1, and a number past the last word yields
// an empty string. WordStart gives a position that also starts at 1: two blanks before abc put it
// at 3.
TEST(Words, CountsAndPicksWordsOverDelimiters) {
  const std::string text = "  C5,00;(0A)  ";
  EXPECT_EQ(CountWords(text, DefaultWordDelimiters), 3);
  EXPECT_EQ(GetWord(2, text, DefaultWordDelimiters), "00");
  EXPECT_EQ(GetWord(3, text, DefaultWordDelimiters), "0A");
  EXPECT_EQ(GetWord(4, text, DefaultWordDelimiters), "");
  EXPECT_EQ(GetWord(1, "abc", DefaultWordDelimiters), "abc");
  EXPECT_EQ(WordStart(1, "  abc", DefaultWordDelimiters), 3);
  EXPECT_EQ(WordStart(0, "abc", DefaultWordDelimiters), 0);
  EXPECT_EQ(CountWords("", DefaultWordDelimiters), 0);
  // Minus, equals, dollar, letters and digits are part of words.
  EXPECT_EQ(GetWord(1, "a-b=$1/x", DefaultWordDelimiters), "a-b=$1");
  // Control characters, braces, the backtick and the backslash all separate words, which leaves x,
  // y and z.
  EXPECT_EQ(CountWords("\x01\x1F{x}`y\\z", DefaultWordDelimiters), 3);
}

TEST(BitFields, ReadAndWriteWithinTheWord) {
  // The arguments after the word are the lowest bit and the width: bits 4 to 11 of 0xAC5 are 0xAC.
  EXPECT_EQ(GetBitField(0xFFFFFFFFu, 28, 4), 15u);
  EXPECT_EQ(GetBitField(0x00000AC5u, 4, 8), 0xACu);
  uint32_t word = 0xF0000003u;
  // 32767 needs 15 bits but the field has 14, so the write must drop the top bit and leave 16383
  // rather than spill into bit 28.
  SetBitField(word, 14, 14, 32767);
  EXPECT_EQ(GetBitField(word, 14, 14), 16383u);
  EXPECT_EQ(word & 0xF0003FFFu, 0xF0000003u) << "bits outside the field keep their values";
  word = 0xFFFFFFFFu;
  // Writing zero has to clear the old bits; merely or-ing the value in would leave 0xFFFFFFFF.
  SetBitField(word, 0, 3, 0);
  EXPECT_EQ(word, 0xFFFFFFF8u);
}

TEST(HexString, SpacedAndPackedTextRoundTrip) {
  THexString spaced(true);
  spaced.SetText("c5 0 a");
  ASSERT_EQ(spaced.Count(), 3);
  // In spaced mode each word becomes one byte however short it is, and the text puts a blank after
  // every byte, the last one included.
  EXPECT_EQ(spaced.Bytes(0), 0xC5);
  EXPECT_EQ(spaced.Text(), "C5 00 0A ");
  spaced.Spaced = false;
  EXPECT_EQ(spaced.Text(), "C5000A");

  THexString packed;
  // Packed text is read in pairs of digits, so the fifth digit has no partner and is dropped
  // without an error.
  packed.SetText("C5000");
  EXPECT_EQ(packed.Count(), 2);
  EXPECT_EQ(packed.Text(), "C500");
  EXPECT_EQ(THexString().Text(), "");

  THexString bad(true);
  EXPECT_THROW(bad.SetText("C5 XY"), EConvertError);
  THexString badPacked;
  EXPECT_THROW(badPacked.SetText("C5G1"), EConvertError);
  THexString longWord(true);
  longWord.SetText("1234");  // a longer word keeps its low byte
  EXPECT_EQ(longWord.Bytes(0), 0x34);
}

TEST(HexString, TextRangeClampsToTheBytes) {
  THexString h(true);
  h.SetText("C5 00 0A");
  // The second argument is a count, not an end index: four bytes from -3 cover -3 to 0, and only
  // byte 0 exists.
  EXPECT_EQ(h.TextRange(-3, 4), "C5 ");
  // 1 + INT_MAX does not fit in an int, so the clamp must not depend on that plain sum.
  EXPECT_EQ(h.TextRange(1, INT_MAX), "00 0A ");
  EXPECT_EQ(h.TextRange(1, 1), "00 ");
  EXPECT_EQ(h.TextRange(3, 5), "");
  THexString five;
  five.SetText("0102030405");
  EXPECT_EQ(five.TextRange(5, INT_MAX), "");
}

// Blanks may lead but not trail, and a sign must touch its digits. Hexadecimal may fill all 32
// bits and wraps to negative, as $FFFFFFFF gives -1, while decimal must stay within the int range.
TEST(IntConversion, AcceptsExactlyThePlatformForms) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"12", true, 12},
      {"  -7", true, -7},
      {"+5", true, 5},
      {"0x10", true, 16},
      {"0X1f", true, 31},
      {"$FF", true, 255},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"2147483648", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"ten", false, 0},
      {"12 ", false, 0},
      {"1.5", false, 0},
      {"0x", false, 0},
      {"$", false, 0},
      {"$100000000", false, 0},
      {"- 5", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
    // The value is compared only after a success; what a failed conversion leaves in it is not
    // pinned down.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_THROW(StrToInt("abc"), EConvertError);
  EXPECT_EQ(StrToIntDef("abc", 42), 42);
}

TEST(StringList, NamesValuesAndLines) {
  TNewStringList list;
  list.Add("Table=IAM");
  list.Add("CIC=12");
  list.Add("cic=99");
  list.Add("novalue");
  EXPECT_EQ(list.ValueOf("CIC"), "12");
  EXPECT_EQ(list.ValueAt(2), "12") << "a repeated name yields the first line's value";
  EXPECT_EQ(list.IntValueAt(1), 12);
  EXPECT_THROW(list.IntValueAt(0), EConvertError);
  EXPECT_EQ(list.ValueOf("missing"), "");
  EXPECT_EQ(list.Names(3), "");
  list.AddWords("A, B", DefaultWordDelimiters);
  // Text made only of delimiters adds no lines: the count is four plus A and B.
  list.AddWords(" ,", DefaultWordDelimiters);
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list[5], "B");

  TStringList lines;
  // CR LF, a lone LF and a lone CR each end a line, and the final line end does not open an empty
  // fifth line.
  lines.SetText("a\r\nb\nc\rd\r\n");
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[3], "d");
  // SetText replaces the former lines, and an empty line in the middle is kept.
  lines.SetText("a\r\n\r\nb");
  EXPECT_EQ(lines.Count(), 3);
}

TEST(FieldName, CutsReplacesAndStartsWithALetter) {
  EXPECT_EQ(MakeFieldName("CalledPartyNumber__NAI"), "CalledPartyNumber__NAI");
  // A first character that is no letter becomes A, but a name of a single character is left alone.
  // Later characters that do not fit become underscores, and the result is cut to 30.
  EXPECT_EQ(MakeFieldName("9X"), "AX");
  EXPECT_EQ(MakeFieldName("9"), "9");
  EXPECT_EQ(MakeFieldName("_a"), "Aa");
  EXPECT_EQ(MakeFieldName("a-b c"), "a_b_c");
  EXPECT_EQ(MakeFieldName(std::string(40, 'x')), std::string(30, 'x'));
  EXPECT_EQ(MakeFieldName("\xC4name"), "Aname");
}

TEST(DayNumbers, ConvertBothWays) {
  EXPECT_DOUBLE_EQ(ToDayNumber({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(ToDayNumber({2025, 12, 9, 12, 0, 0, 0}), 46000.5);
  const LocalDateTime t = FromDayNumber(46000.5);
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 9);
  EXPECT_EQ(t.hour, 12);
  // The time is a binary fraction of a day, so the way back must not lose the last millisecond to
  // a value that lands just below it.
  const LocalDateTime u = FromDayNumber(ToDayNumber({2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(u.day, 29);
  EXPECT_EQ(u.millisecond, 999);
  EXPECT_EQ(FormatDayNumber(46000.5), "46000.5");
  EXPECT_EQ(ParseDayNumber(" 46000.25 "), 46000.25);
  EXPECT_FALSE(ParseDayNumber("46000,25").has_value());
  EXPECT_FALSE(ParseDayNumber("").has_value());
}

}  // namespace
}  // namespace tracer
