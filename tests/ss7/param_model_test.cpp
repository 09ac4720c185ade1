// Parameters and fields: bit placement, texts by kind, digits, defaults, streaming and copies.
#include <gtest/gtest.h>

#include "common/int_conv.h"
#include "ss7/parameter.h"
#include "test_helpers.h"

namespace tracer::ss7 {
namespace {

using testing::OctetText;

// Builds parameters in memory, gives them fields through AddField, and checks what reading,
// writing, defaults and loading do to the octets in Data. Field values live in the parameter, so
// AddField can return the handle by value and a change made through it shows in p.Data. Bits count
// from the lowest bit of octet 0: bit 12 is bit 4 of octet 1. Size tells where the fixed octets
// end and digits or appendix begin.
TParamField AddField(TCustomParameter& p, std::string name, uint8_t kind, int32_t bit = 0,
                     uint32_t length = 0, std::string def = "0") {
  TParamField f = p.Fields.Add();
  f.SetName(std::move(name));
  f.SetKind(kind);
  f.SetBit(bit);
  f.SetLength(length);
  f.SetDefault(std::move(def));
  return f;
}

// One round trip: data is read first, then newValue is written over the same octets, so afterSet
// also shows which neighbouring bits must survive.
struct BitCase {
  const char* name;
  int32_t bit;
  uint32_t length;
  const char* data;
  uint32_t value;        // GetValue over data
  int32_t newValue;      // SetValue argument
  const char* afterSet;  // data after SetValue
};

class FieldBits : public ::testing::TestWithParam<BitCase> {};

TEST_P(FieldBits, ReadsAndWritesOnlyInsideItsOctet) {
  const BitCase& c = GetParam();
  TCustomParameter p(false, 1);
  TParamField f = AddField(p, "F", fkInteger, c.bit, c.length);
  p.Data = OctetText(c.data);
  EXPECT_EQ(f.GetValue(), c.value);
  f.SetValue(c.newValue);
  EXPECT_EQ(p.Data, OctetText(c.afterSet));
}

// A field that runs past its octet is cut there: bit 6 with length 4 covers bits 6 and 7 only, so
// FF reads 3 and writing 15 into 00 gives C0. Length 0x108 counts as 8, so 0x1CD is stored as CD.
// The name ends up in the test name, so it must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldBits,
    ::testing::Values(BitCase{"TopBitsOnly", 6, 4, "FF", 3, 0, "3F"},
                      BitCase{"SetTopBitsOnly", 6, 4, "00", 0, 15, "C0"},
                      BitCase{"OctetBeyondValue", 8, 1, "FF", 0, 1, "FF"},
                      BitCase{"SecondOctetMiddle", 12, 3, "03 10", 1, 5, "03 50"},
                      BitCase{"OnlyLow8BitsOfLengthCount", 0, 0x108, "AB", 0xAB, 0x1CD, "CD"},
                      BitCase{"WidthZeroReadsNothing", 0, 0, "AB", 0, 7, "AB"},
                      BitCase{"NegativeBitTouchesNothing", -9, 8, "AB CD", 0, 0, "AB CD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldText, ByKind) {
  TCustomParameter p(false, 1);
  // Size 3 puts I, E and B in the first three octets and leaves 0A FF to the appendix, which has
  // no number of its own and reads as value 0.
  p.Size = 3;
  TParamField integer = AddField(p, "I", fkInteger, 0, 8);
  TParamField enumerated = AddField(p, "E", fkEnum, 8, 8);
  enumerated.MutableLiterals().Add("A", 1);
  enumerated.MutableLiterals().Add("B", 1);
  TParamField bit = AddField(p, "B", fkBit, 16, 1);
  TParamField appendix = AddField(p, "X", fkAppendix);
  p.Data = OctetText("0A 01 01 0A FF");

  EXPECT_EQ(integer.GetText(), "10");
  EXPECT_EQ(integer.GetHexText(), "0A");
  EXPECT_EQ(enumerated.GetText(), "A");  // first literal wins
  EXPECT_EQ(bit.GetText(), "True");
  EXPECT_EQ(bit.GetHexText(), "");
  EXPECT_EQ(appendix.GetText(), "0A FF");
  EXPECT_EQ(appendix.GetValue(), 0u);
  EXPECT_EQ(integer.GetDisplayText(), "I = 10");

  p.Data = OctetText("00 02 00");
  EXPECT_EQ(enumerated.GetText(), "2");  // no literal: the number
  EXPECT_EQ(bit.GetText(), "False");
  EXPECT_EQ(appendix.GetText(), "");
  EXPECT_EQ(enumerated.Literals().TextToValue("a"), 0);  // case matters
  EXPECT_EQ(enumerated.Literals().TextToValue("B"), 1);
}

TEST(FieldText, SetTextByKind) {
  // Unknown bit and enum texts leave the value at 0 without raising. Integers also take a leading
  // blank and the hex prefixes $ and 0x, while an appendix reads 0 even after text was set.
  struct Case {
    uint8_t kind;
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {
      {fkBit, "true", 1},   {fkBit, "1", 1},        {fkBit, "TRUE", 1},      {fkBit, "yes", 0},
      {fkBit, "", 0},       {fkEnum, "A", 3},       {fkEnum, "a", 0},        {fkEnum, "Other", 0},
      {fkInteger, " 7", 7}, {fkInteger, "$1F", 31}, {fkInteger, "0x10", 16}, {fkAppendix, "12", 0},
  };
  for (const Case& c : cases) {
    TCustomParameter p(false, 1);
    TParamField f = AddField(p, "F", c.kind, 0, 8);
    f.MutableLiterals().Add("A", 3);
    p.Data = OctetText("00");
    f.SetText(c.text);
    EXPECT_EQ(f.GetValue(), c.value) << int{c.kind} << " '" << c.text << "'";
  }
  TCustomParameter p(false, 1);
  TParamField f = AddField(p, "F", fkInteger, 0, 8);
  p.Data = OctetText("05");
  EXPECT_THROW(f.SetText("x"), EConvertError);
  EXPECT_EQ(f.GetValue(), 5u);
}

// A number parameter with two leading octets: digits start at octet 2, and bit 7 of octet 0 tells
// that their count is odd.
class Digits : public ::testing::Test {
 protected:
  Digits() {
    p.SetKind(pkNumber);
    p.Size = 2;
    p.OddBit = 7;
    digits = AddField(p, "Digits", fkDigits, 0, 0, "");
  }
  TCustomParameter p{false, 1};
  TParamField digits;
};

TEST_F(Digits, ReadsLowNibbleFirstAndDropsTheFillerOfAnOddCount) {
  // Octets 21 43 05 hold the nibbles 1 2 3 4 5 0. Bit 7 of 82 is set, so the last 0 is filler and
  // is dropped; with OddBit 0 the tested bit is clear and the 0 counts as a digit.
  p.Data = OctetText("82 10 21 43 05");
  EXPECT_EQ(digits.GetDigits(), "12345");
  EXPECT_EQ(digits.GetText(), "12345");
  EXPECT_EQ(digits.GetHexText(), "21 43 05");
  EXPECT_EQ(digits.GetValue(), 0u);
  p.OddBit = 0;
  EXPECT_EQ(digits.GetDigits(), "123450");
  p.OddBit = 7;
  p.Data = OctetText("03 10 21 43 05");
  EXPECT_EQ(digits.GetDigits(), "123450");
  p.Data = OctetText("82 10");
  EXPECT_EQ(digits.GetDigits(), "");
  p.OddBit = 40;  // indicator octet missing: even
  p.Data = OctetText("82 10 2B");
  EXPECT_EQ(digits.GetDigits(), "B2");
}

TEST_F(Digits, WritesDigitsAndIndicator) {
  struct Case {
    const char* text;
    const char* data;
  };
  const Case cases[] = {
      {"12345", "80 10 21 43 05"}, {"1234", "00 10 21 43"}, {"", "00 10"}, {"1A2", "80 10 A1 02"}};
  for (const Case& c : cases) {
    // The old value is longer than each expected result, so 77 octets would remain if SetDigits
    // did not cut the data to the new length.
    p.Data = OctetText("00 10 77 77 77 77");
    digits.SetDigits(c.text);
    EXPECT_EQ(p.Data, OctetText(c.data)) << c.text;
    EXPECT_EQ(digits.GetDigits(), c.text);
  }
}

TEST_F(Digits, BadDigitRaisesAndKeepsWhatWasWritten) {
  p.Data = OctetText("00 10");
  // Data already has its full size, two octets plus two for four digits, when G is reached: 12 is
  // stored as 21, then G raises.
  EXPECT_THROW(digits.SetDigits("12G4"), EConvertError);
  EXPECT_EQ(p.GetDataLength(), 4);
  EXPECT_EQ(p.Octet(2), 0x21);
}

TEST(Parameter, DisplayText) {
  TCustomParameter p(false, 1);
  p.SetName("P");
  EXPECT_EQ(p.GetDisplayText(), "P = ");
  AddField(p, "A", fkInteger, 0, 4);
  AddField(p, "B", fkInteger, 4, 4);
  p.Data = OctetText("21");
  EXPECT_EQ(p.GetDisplayText(), "P = { A = 1; B = 2 }");
}

TEST(Parameter, KindNameAndPartFollowMandatoryFlag) {
  struct Case {
    bool mandatory;
    uint8_t kind;
    const char* name;
    uint8_t part;
  };
  // The flag decides first: an optional parameter is ppOptional whatever its kind. Among mandatory
  // ones pkFixed gives the fixed part, and even pkNone goes to the variable part.
  const Case cases[] = {{true, pkFixed, "Fixed", ppMandatoryFixed},
                        {true, pkVariable, "Variable", ppMandatoryVariable},
                        {true, pkNumber, "Number", ppMandatoryVariable},
                        {true, pkNone, "", ppMandatoryVariable},
                        {false, pkFixed, "Fixed", ppOptional},
                        {false, pkNone, "", ppOptional}};
  for (const Case& c : cases) {
    TCustomParameter p(c.mandatory, 1);
    p.SetKind(c.kind);
    EXPECT_EQ(p.GetKindName(), c.name);
    EXPECT_EQ(p.Part(), c.part);
    // Only an optional parameter can be made absent; a mandatory one stays present.
    p.SetPresent(false);
    EXPECT_EQ(p.GetPresent(), c.mandatory);
  }
}

TEST(Parameter, DefaultsHexTextAndLaterFieldsWin) {
  TCustomParameter p(false, 1);
  p.SetKind(pkNumber);
  p.Size = 2;
  p.OddBit = 6;
  AddField(p, "Low", fkInteger, 0, 8, "0xFF");
  AddField(p, "Top", fkBit, 7, 1, "0");  // overwrites bit 7 of Low's default
  TParamField e = AddField(p, "E", fkEnum, 8, 8, "Other");
  e.MutableLiterals().Add("x", 9);
  AddField(p, "Digits", fkDigits, 0, 0, "123");
  AddField(p, "Rest", fkAppendix, 0, 0, "FF");
  // Low makes octet 0 FF, Top then clears bit 7 to give 7F, E finds no literal for its default and
  // gives 00, and 123 gives 21 03. The appendix default FF adds nothing to the result.
  p.SetDefaults();
  EXPECT_EQ(p.GetHexText(), "7F 00 21 03 ");  // three digits: odd indicator (bit 6) set
  p.SetHexText("01 02 03");
  EXPECT_EQ(p.Data, OctetText("01 02 03"));
  p.SetHexText("01");  // shorter than Size: the default value comes back
  EXPECT_EQ(p.GetAsText(), "7F 00 21 03 ");
  EXPECT_THROW(p.SetHexText("01 ZZ"), EConvertError);
}

TEST(Parameter, LoadsVariableAndFixedValues) {
  TCustomParameter variable(true, 1);
  variable.SetKind(pkVariable);
  // The first octet is the length: 02 takes 12 34 and leaves 56 unread, so the position is 3. The
  // fixed value below has no such octet and takes Size octets.
  const auto variableFrame = testing::Octets("02 12 34 56");
  TByteStream variableIn(variableFrame);
  variable.LoadFromStream(variableIn);
  EXPECT_EQ(variable.Data, OctetText("12 34"));
  EXPECT_EQ(variableIn.Position(), 3u);

  TCustomParameter fixed(true, 2);
  fixed.SetKind(pkFixed);
  fixed.Size = 2;
  const auto frame = testing::Octets("AA BB CC");
  TByteStream in(frame);
  fixed.LoadFromStream(in);
  EXPECT_EQ(fixed.Data, OctetText("AA BB"));
  EXPECT_EQ(in.Position(), 2u);
}

TEST(Parameter, ShortReadsKeepAnnouncedLengthAndDefaults) {
  TCustomParameter p(false, 1);
  p.SetKind(pkVariable);
  p.Data = OctetText("01 02");  // its default value
  // The length says 4 but one octet follows: AA replaces the first default octet, 02 stays from
  // the default, and zeros fill the rest.
  const auto frame = testing::Octets("04 AA");
  TByteStream in(frame);
  p.LoadFromStream(in);
  EXPECT_TRUE(p.GetPresent());
  EXPECT_EQ(p.Data, OctetText("AA 02 00 00"));

  const auto empty = testing::Octets("");
  TByteStream none(empty);
  p.LoadFromStream(none);  // length octet missing: an empty value
  EXPECT_EQ(p.GetDataLength(), 0);
}

TEST(Parameter, CopiesShareDescriptionUntilOneChangesIt) {
  TCustomParameter definition(false, 0x0A);
  definition.SetName("CallingPartyNumber");
  definition.SetCaption("Calling party number");
  definition.SetKind(pkNumber);
  definition.Size = 2;
  AddField(definition, "NAI", fkEnum, 0, 7, "Other").MutableLiterals().Add("Other", 3);

  TCustomParameter copy(true, 0);
  // Assign takes over code, names and fields but not the flag. The fields must then point at the
  // copy, or its defaults would land in the definition's data.
  copy.Assign(definition);
  EXPECT_EQ(copy.Code, 0x0A);
  EXPECT_EQ(copy.Name(), "CallingPartyNumber");
  EXPECT_EQ(copy.Caption(), "Calling party number");
  EXPECT_EQ(copy.Part(), ppMandatoryVariable);  // the copy keeps its own mandatory flag
  ASSERT_EQ(copy.Fields.Count(), 1);
  EXPECT_EQ(copy.Fields.GetField(0).Parameter(), &copy);
  copy.SetDefaults();
  EXPECT_EQ(copy.Fields.GetField(0).GetValue(), 3u);
  EXPECT_EQ(definition.GetDataLength(), 0);

  // From here the copy changes what it shared, and no change may reach the definition.
  copy.Fields.GetField(0).SetName("Changed");
  copy.Fields.GetField(0).MutableLiterals().Add("x", 1);
  copy.SetName("Other");
  EXPECT_EQ(definition.Fields.GetField(0).Name(), "NAI");
  EXPECT_EQ(definition.Fields.GetField(0).Literals().Count(), 1);
  EXPECT_EQ(definition.Name(), "CallingPartyNumber");

  TParamField destroyed = copy.Fields.GetField(0);
  destroyed.Destroy();
  EXPECT_EQ(copy.Fields.Count(), 0);
  EXPECT_EQ(definition.Fields.Count(), 1);
}

}  // namespace
}  // namespace tracer::ss7
