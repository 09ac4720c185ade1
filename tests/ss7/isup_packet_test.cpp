// ISUP messages: the three parts, pointers, the optional part and their errors.
#include "ss7/isup_packet.h"

#include <gtest/gtest.h>

#include "ss7_encoding.h"
#include "test_helpers.h"

namespace tracer::ss7 {
namespace {

using testing::Octets;
using testing::OctetText;
namespace sim = tracer::sim::ss7;

// The octets of capture-sim's ISUP encoder, as spaced hex text.
std::string SimBody(uint16_t cic, uint8_t type, const sim::TBytes& fixed,
                    const std::vector<sim::TBytes>& variable,
                    const std::optional<std::vector<sim::TIsupParam>>& optional) {
  // Passing nullopt for optional writes no optional pointer at all, unlike a list of parameters.
  // The spaced text has a space after the last octet too, which is why the expected strings end in
  // one.
  return HexText(sim::IsupMessage(cic, type, fixed, variable, optional), true);
}

// A message type with parameters described as "F1:1" (fixed, one octet), "V" (variable) or
// "O<code>" (optional with that code); every parameter has one APPENDIX field named Data.
class Message {
 public:
  // The number after O is read as hexadecimal, so "O10" has code 0x10; mandatory parameters get
  // code 0. The size of a fixed one is read from the fourth character on, so "F1:2" gives 2 and
  // the number before the colon must be a single digit.
  explicit Message(std::initializer_list<const char*> layout) {
    packet.Name = "TEST";
    for (const char* item : layout) {
      const std::string text(item);
      const bool optional = text[0] == 'O';
      const uint8_t code =
          optional ? static_cast<uint8_t>(std::stoi(text.substr(1), nullptr, 16)) : 0;
      TCustomParameter& p = packet.Parameters.Add(!optional, code);
      p.SetName(text);
      if (text[0] == 'F') {
        p.Size = std::stoi(text.substr(3));
        p.SetKind(pkFixed);
      } else {
        p.Size = 0;
        p.SetKind(pkVariable);
      }
      // The field object is held by value, yet setting its name and kind changes the field inside
      // p.
      TParamField f = p.Fields.Add();
      f.SetName("Data");
      f.SetKind(fkAppendix);
      p.SetDefaults();
    }
  }

  // Loads the octets after SIO and label (CIC on).
  void Load(std::string_view body) {
    // The five octets in front are the SIO and the label, so an empty body still gives a frame
    // that fails at the CIC and not earlier.
    frame = Octets(std::string("85 01 80 00 80 ") + std::string(body));
    TByteStream stream(frame);
    packet.LoadFromStream(stream);
  }
  const TCustomParameter& Param(const std::string& name) const {
    for (const TCustomParameter& p : packet.Parameters) {
      if (p.Name() == name) return p;
    }
    throw std::runtime_error("no parameter " + name);
  }
  // Parses the hex text and writes it out again, so comparisons do not depend on how GetHexText
  // spaces its octets.
  std::string Value(const std::string& name) const {
    return HexText(Octets(Param(name).GetHexText()), true);
  }

  TCustomIsupPacket packet;
  std::vector<uint8_t> frame;
};

TEST(IsupMessage, PointersPlaceTwoVariableParametersAndTheOptionalPart) {
  Message m({"F1:1", "V1", "V2", "O10", "O20"});
  // Counting from the CIC at offset 0, the pointers stand at 4, 5 and 6, and each counts from its
  // own octet: 4 + 3 = 7 is the length of V1, 5 + 4 = 9 that of V2, and 6 + 5 = 11 the code of
  // O10.
  const char* body = "23 01 07 AA 03 04 05 01 B1 01 B2 10 01 C1 00";
  m.Load(body);
  EXPECT_EQ(m.packet.CIC, 0x0123);
  EXPECT_EQ(m.packet.MessageType, 7);
  EXPECT_EQ(m.Param("F1:1").Data, OctetText("AA"));
  EXPECT_EQ(m.Param("V1").Data, OctetText("B1"));
  EXPECT_EQ(m.Param("V2").Data, OctetText("B2"));
  EXPECT_TRUE(m.Param("O10").GetPresent());
  EXPECT_EQ(m.Param("O10").Data, OctetText("C1"));
  EXPECT_FALSE(m.Param("O20").GetPresent());
  // The simulator's encoder writes the octets that were read.
  EXPECT_EQ(SimBody(0x0123, 7, {0xAA}, {{0xB1}, {0xB2}}, {{{0x10, {0xC1}}}}),
            body + std::string(" "));
}

TEST(IsupMessage, OptionalPartPointerZeroLeavesOptionalPartInactive) {
  Message m({"V1", "O10"});
  // The second pointer is 00. The octets 10 01 C1 00 at the end would form a valid entry for O10,
  // but nothing points to them and they must stay unread.
  m.Load("05 00 01 02 00 01 B1 10 01 C1 00");
  EXPECT_FALSE(m.packet.Parameters.OptionalPart.Active);
  EXPECT_FALSE(m.Param("O10").GetPresent());
  EXPECT_EQ(m.Param("V1").Data, OctetText("B1"));
}

TEST(IsupMessage, OptionalEntries) {
  struct Case {
    const char* name;
    const char* body;
    const char* o10;  // nullptr: not present
    const char* o20;
  };
  // Pointer 01 means the optional part starts at the next octet. Unknown code 77 is passed over by
  // its length of 3, so 20 is still found. A value announced as 3 octets with one left is filled
  // up with zeros, and a pointer past the end leaves both parameters absent.
  const Case cases[] = {
      {"UnknownCodeIsSkippedWithItsOctets", "01 00 01 01 77 03 01 02 03 20 01 D1 00", nullptr,
       "D1"},
      {"NoEndOctet", "01 00 01 01 10 02 C1 C2", "C1 C2", nullptr},
      {"CodeTwiceLaterWins", "01 00 01 01 10 01 C1 10 01 C2 00", "C2", nullptr},
      {"ValueCutOffKeepsAnnouncedLength", "01 00 01 01 20 03 D1", nullptr, "D1 00 00"},
      {"PointerBeyondFrame", "01 00 01 40", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m({"O10", "O20"});
    m.Load(c.body);
    EXPECT_EQ(m.Param("O10").GetPresent(), c.o10 != nullptr);
    EXPECT_EQ(m.Param("O20").GetPresent(), c.o20 != nullptr);
    if (c.o10) {
      EXPECT_EQ(m.Value("O10"), std::string(c.o10) + " ");
    }
    if (c.o20) {
      EXPECT_EQ(m.Value("O20"), std::string(c.o20) + " ");
    }
  }
}

TEST(IsupMessage, MessageWithoutOptionalParametersReadsNoOptionalPointer) {
  Message m({"F1:2", "V1"});
  // After the pointer comes 01, the length of V1. A decoder that expected an optional pointer
  // would take that octet for one. The entry for 10 at the end is not read.
  m.Load("01 00 02 AA BB 01 01 B1 10 01 C1 00");
  EXPECT_EQ(m.Param("F1:2").Data, OctetText("AA BB"));
  EXPECT_EQ(m.Param("V1").Data, OctetText("B1"));
  EXPECT_EQ(SimBody(1, 2, {0xAA, 0xBB}, {{0xB1}}, std::nullopt), "01 00 02 AA BB 01 01 B1 ");
}

TEST(IsupMessage, OptionalPointerFollowsFixedPartWithoutVariableParameters) {
  Message m({"F1:1", "O10"});
  m.Load("01 00 02 AA 01 10 01 C1 00");
  EXPECT_EQ(m.Param("O10").Data, OctetText("C1"));
  EXPECT_EQ(SimBody(1, 2, {0xAA}, {}, {{{0x10, {0xC1}}}}), "01 00 02 AA 01 10 01 C1 00 ");
}

TEST(IsupMessage, VariablePointerBeyondFrameGivesEmptyValue) {
  Message m({"V1"});
  // A mandatory parameter stays present even when its pointer leads past the end; it is just
  // empty. A pointer octet that is absent altogether is an error, as the cases in Errors show.
  m.Load("01 00 02 30");
  EXPECT_TRUE(m.Param("V1").GetPresent());
  EXPECT_EQ(m.Param("V1").GetDataLength(), 0);
}

TEST(IsupMessage, Errors) {
  struct Case {
    std::initializer_list<const char*> layout;
    const char* body;
    const char* message;
  };
  // The first two bodies end before the message type is complete. In the others the frame ends
  // where a pointer should stand: for V2, and for the optional part after a variable and after a
  // fixed parameter.
  const Case cases[] = {
      {{"V1"}, "", "Can`t load packet from stream."},
      {{"V1"}, "01 00", "Can`t load packet from stream."},
      {{"V1", "V2"}, "01 00 02 02", "Can`t load parameter pointer."},
      {{"V1", "O10"}, "01 00 02 01", "Can`t load optional part pointer."},
      {{"F1:1", "O10"}, "01 00 02 AA", "Can`t load optional part pointer."},
  };
  for (const Case& c : cases) {
    Message m(c.layout);
    try {
      m.Load(c.body);
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const EL4Error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.body;
    }
  }
}

TEST(IsupMessage, PartViews) {
  // The kinds are mixed on purpose of the test: a view picks its own parameters in list order, and
  // its index counts within the part, so V2 is item 1 although it is last in the list.
  Message m({"O10", "F1:1", "V1", "O20", "V2"});
  EXPECT_EQ(m.packet.Parameters.FixedPart.Count(), 1);
  EXPECT_EQ(m.packet.Parameters.VariablePart.Count(), 2);
  EXPECT_EQ(m.packet.Parameters.VariablePart.GetItem(1).Name(), "V2");
  EXPECT_EQ(m.packet.Parameters.OptionalPart.GetItem(1).Name(), "O20");
  EXPECT_EQ(m.packet.Parameters.FindByCode(0x20)->Name(), "O20");
  EXPECT_EQ(m.packet.Parameters.FindByCode(0x30), nullptr);
  try {
    m.packet.Parameters.OptionalPart.GetItem(2);
    ADD_FAILURE();
  } catch (const EL4Error& e) {
    EXPECT_STREQ(e.what(), "TParameterCollectionPart: List index out of bounds (2)");
  }
}

TEST(IsupMessage, DescriptionAndAssign) {
  TCustomIsupPacket plain;
  EXPECT_EQ(plain.GetDescription(), "(?)");
  EXPECT_EQ(plain.Caption, "(noname)");

  Message m({"V1", "O10"});
  m.packet.Caption = "Test message";
  m.Load("05 00 09 02 03 01 B1 10 01 C1 00");
  TCustomIsupPacket copy;
  copy.Assign(m.packet);
  EXPECT_EQ(copy.GetDescription(), "TEST");
  EXPECT_EQ(copy.Caption, "Test message");
  EXPECT_EQ(copy.CIC, 5);
  // The source was loaded with SIO 0x85, so 0x05 is the value a new packet starts with.
  EXPECT_EQ(copy.SIO, 0x05);  // SIO and label are not copied
  EXPECT_EQ(copy.MessageType, 9);
  ASSERT_EQ(copy.Parameters.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(copy.Parameters.GetParameter(i).Data, m.packet.Parameters.GetParameter(i).Data);
    EXPECT_EQ(copy.Parameters.GetParameter(i).GetPresent(),
              m.packet.Parameters.GetParameter(i).GetPresent());
  }
  // Checks a real value, since the comparisons in the loop would also hold if both sides were
  // empty.
  EXPECT_EQ(copy.Parameters.GetParameter(1).Data, OctetText("C1"));
}

TEST(IsupMessage, UnknownMessageError) {
  const EUnknownIsupMessage e(0xFE);
  EXPECT_STREQ(e.what(), "Unknown Message Type: 0xFE");
  EXPECT_EQ(e.TypeText, "0xFE");
  EXPECT_EQ(e.MessageType, 0xFE);
}

}  // namespace
}  // namespace tracer::ss7
