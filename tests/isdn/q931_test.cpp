// The Q.931 twin: PRI header, information elements, ASCII fields and the ISDN factory.
#include <gtest/gtest.h>

#include "isdn/catalogue.h"
#include "isdn/factory.h"
#include "q931_encoding.h"
#include "ss7/test_helpers.h"

namespace tracer::isdn {
namespace {

using testing::Octets;
using testing::OctetText;

// Decodes Q.931 frames written as hex text, from the bare PRI header up to whole messages through
// the ISDN factory. Octets turns the text into bytes, a TByteStream reads them, and LoadFromStream
// takes the header, then the message type, then the elements, matching these against the
// identifiers in the packet's template. The Message helper builds such a template for the element
// tests. Each stage reports failure with its own exception, and the tests compare the exact text.
TEST(PriHeader, CallReference) {
  struct Case {
    const char* octets;
    unsigned length, flag, value;
  };
  // The header is four octets whatever length it announces. In the first case 80 05 splits into
  // the top bit, flag 1, and the other 15 bits, value 5. With length 1 the value is 5 and not the
  // 1285 that both octets would give, while length 0 still reads FF FF as flag 1 and value 32767.
  const Case cases[] = {{"08 02 80 05", 2, 1, 5},
                        {"08 02 7F FF", 2, 0, 32767},
                        {"08 01 85 05", 1, 1, 5},
                        {"08 00 FF FF", 0, 1, 32767}};
  for (const Case& c : cases) {
    const auto frame = Octets(c.octets);
    TByteStream stream(frame);
    TCustomPacketPRI packet;
    packet.LoadFromStream(stream);
    EXPECT_EQ(CallRefLength(packet.PRIHeader), c.length) << c.octets;
    EXPECT_EQ(CallRefFlag(packet.PRIHeader), c.flag) << c.octets;
    EXPECT_EQ(CallRefValue(packet.PRIHeader), c.value) << c.octets;
    EXPECT_EQ(packet.GetDescription(), "PRI");
  }
  const auto shortFrame = Octets("08 02 80");
  TByteStream stream(shortFrame);
  TCustomPacketPRI packet;
  // A recognisable non-zero value, so that any write before the failure would show.
  packet.PRIHeader = 0x12345678;
  try {
    packet.LoadFromStream(stream);
    ADD_FAILURE();
  } catch (const EPRIStreamError& e) {
    EXPECT_STREQ(e.what(), "Can`t read PRI from stream");
  }
  EXPECT_EQ(packet.PRIHeader, 0x12345678u);  // no partial header
}

// A message template listing elements given by identifier; each element with length has one
// APPENDIX field "Data", or the field kind given.
class Message {
 public:
  explicit Message(std::initializer_list<uint8_t> identifiers) {
    packet.Name = "TEST";
    for (uint8_t id : identifiers) {
      TCustomParameter definition(false, id);
      definition.SetName("E" + std::to_string(id));
      definition.SetKind(pkVariable);
      // With no fixed part, all of the element's contents fall to the one field.
      definition.Size = 0;
      TParamField f = definition.Fields.Add();
      f.SetName("Data");
      f.SetKind(fkAppendix);
      // The entry is created under its identifier first and then takes over the finished
      // definition, so name, kind and field must be set before this point.
      packet.Parameters.Add(false, id).Assign(definition);
    }
  }
  // Can be called again on the same object, also after a load that threw; the template stays in
  // place.
  void Load(std::string_view octets) {
    frame = Octets(octets);
    TByteStream stream(frame);
    packet.LoadFromStream(stream);
  }
  const TCustomParameter* Element(uint8_t id) const { return packet.Parameters.FindByCode(id); }
  // An element that is unlisted or did not arrive gives "(absent)", while one that arrived without
  // contents gives an empty string. The tests need that difference for single-octet elements.
  std::string Contents(uint8_t id) const {
    const TCustomParameter* p = Element(id);
    return p && p->GetPresent() ? p->GetHexText() : "(absent)";
  }

  TCustomQ931Packet packet;
  std::vector<uint8_t> frame;
};

TEST(Q931Message, Elements) {
  struct Case {
    const char* name;
    const char* elements;  // after the header and message type
    const char* e04;
    const char* e70;
    const char* eA1;
  };
  // Identifiers with the top bit set, such as A1 and A2, stand alone, so the next octet already
  // starts another element. Others carry a length: 1C 02 91 A1 is skipped as a whole, and its A1
  // is not taken for an element. When 04 comes twice the later contents, 22 33, replace the
  // earlier.
  const Case cases[] = {
      {"TwoElements", "04 03 80 90 A3 70 05 81 31 32 33 34", "80 90 A3 ", "81 31 32 33 34 ",
       "(absent)"},
      {"UnlistedSkippedWithContents", "1C 02 91 A1 70 01 81", "(absent)", "81 ", "(absent)"},
      {"SingleOctetListed", "A1 70 01 81", "(absent)", "81 ", ""},
      {"SingleOctetUnlisted", "A2 70 01 81", "(absent)", "81 ", "(absent)"},
      {"SameElementTwice", "04 01 11 04 02 22 33", "22 33 ", "(absent)", "(absent)"},
      {"EndsAfterMessageType", "", "(absent)", "(absent)", "(absent)"},
      {"EndsInsideContents", "70 04 81 31", "(absent)", "(absent)", "(absent)"},
      {"ZeroIsAnIdentifier", "00 02 AA BB 04 01 11", "11 ", "(absent)", "(absent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m({0x04, 0x70, 0xA1});
    m.Load(std::string("08 02 80 05 05 ") + c.elements);
    EXPECT_EQ(m.packet.MessageType, 5);
    EXPECT_EQ(m.Contents(0x04), c.e04);
    // The element announces four octets and two arrive. It still counts as present and is filled
    // up with zeros, so this row's table entry for 70 is not compared.
    if (std::string(c.name) == "EndsInsideContents") {
      ASSERT_TRUE(m.Element(0x70)->GetPresent());
      EXPECT_EQ(m.Element(0x70)->GetHexText(), "81 31 00 00 ");  // the announced length
    } else {
      EXPECT_EQ(m.Contents(0x70), c.e70);
    }
    EXPECT_EQ(m.Contents(0xA1), c.eA1);
  }
}

TEST(Q931Message, LengthOctetFollowsIdentifier) {
  // Both elements are of variable kind, yet A1 has no length octet because of its top bit. The
  // plain parameter below shows the other condition: 04 has a length only once its kind is
  // variable.
  Message m({0x04, 0xA1});
  EXPECT_TRUE(m.packet.Parameters.GetParameter(0).HasLength);
  EXPECT_FALSE(m.packet.Parameters.GetParameter(1).HasLength);
  TCustomParameter plain(true, 0x04);
  plain.SetKind(pkFixed);
  EXPECT_FALSE(plain.HasLength);
  plain.SetKind(pkVariable);
  EXPECT_TRUE(plain.HasLength);
}

TEST(Q931Message, ErrorsAndAssign) {
  Message m({0x08});
  try {
    // The frame ends right after the header, so the message type is what cannot be read.
    m.Load("08 02 80 05");
    ADD_FAILURE();
  } catch (const EQ931Error& e) {
    EXPECT_STREQ(e.what(), "Can`t load packet from stream.");
  }
  // A message from capture-sim's encoder: a listed element and an unlisted one.
  const auto sim_frame = sim::q931::Message(5, true, 0x45, {{0x08, {0x02}}, {0x1C, {0x00}}});
  ASSERT_EQ(HexText(sim_frame, true), "08 02 80 05 45 08 01 02 1C 01 00 ");
  m.Load(HexText(sim_frame, true));
  EXPECT_EQ(m.packet.MessageType, 0x45);
  EXPECT_EQ(m.Contents(0x08), "02 ");
  EXPECT_EQ(m.packet.GetDescription(), "TEST");
  try {
    // The template holds one element, so 0 is the only valid index and 1 is the first one past the
    // end.
    m.packet.Parameters.ElementPart.GetItem(1);
    ADD_FAILURE();
  } catch (const EQ931Error& e) {
    EXPECT_STREQ(e.what(), "TParameterCollectionPart: List index out of bounds (1)");
  }
  TCustomQ931Packet copy;
  copy.Assign(m.packet);
  EXPECT_EQ(copy.PRIHeader, 0u);  // the header is not copied
  EXPECT_EQ(copy.MessageType, 0x45);
  ASSERT_NE(copy.Parameters.FindByCode(0x08), nullptr);
  // Assign carries over the decoded state as well as the template: presence and contents arrive
  // along with the message type.
  EXPECT_TRUE(copy.Parameters.FindByCode(0x08)->GetPresent());
  EXPECT_EQ(copy.Parameters.FindByCode(0x08)->GetHexText(), "02 ");
  const EUnknownQ931Message unknown(5);
  EXPECT_STREQ(unknown.what(), "Unknown Message Type: 0x05");
  EXPECT_EQ(unknown.TypeText, "0x05");
}

TEST(Q931Field, AsciiShowsOctetsAsCharacters) {
  TCustomParameter p(false, 0x6C);
  p.SetKind(pkVariable);
  TParamField ascii = p.Fields.Add();
  ascii.SetName("Digits");
  ascii.SetKind(fkAscii);
  // The default is set only to show that SetDefaults ignores it for an ASCII field and leaves the
  // data empty.
  ascii.SetDefault("99");
  p.SetDefaults();
  EXPECT_EQ(p.GetDataLength(), 0);  // an ASCII default writes nothing
  p.Data = OctetText("31 32 33");
  EXPECT_EQ(ascii.GetText(), "123");
  EXPECT_EQ(ascii.GetHexText(), "123");
  EXPECT_EQ(ascii.GetValue(), 0u);
  // Writing through an ASCII field has no effect, whether as text or as a number; the octets stay
  // 31 32 33.
  ascii.SetText("9");
  ascii.SetValue(0xFF);
  EXPECT_EQ(p.Data, OctetText("31 32 33"));
  // The text starts after the fixed part of Size octets: of 31 32 33, Size 1 leaves "23" and Size
  // 3 leaves nothing.
  p.Size = 1;
  EXPECT_EQ(ascii.GetText(), "23");
  p.Size = 3;
  EXPECT_EQ(ascii.GetText(), "");
  ascii.SetKind(6);
  EXPECT_EQ(ascii.GetText(), "");
}

TEST(IsdnFactory, HeaderAndMessageTypeErrors) {
  const testing::TempFolder empty;
  // An empty folder loads without an error, and with no templates a complete header and message
  // type can get no further than the unknown type error.
  const Catalogue none(empty.Dir());  // no message templates at all
  // Signal type 2 leaves out the protocol discriminator: its header is three octets.
  struct Case {
    uint8_t signalType;
    const char* payload;
    const char* message;
  };
  // The octets 02 80 05 are a whole header for signal type 2, so the error moves on to the missing
  // message type, while 08 02 80 for type 1 is still one octet short of a header.
  const Case cases[] = {{1, "08 02 80", "Can`t read PRI from stream"},
                        {1, "", "Can`t read PRI from stream"},
                        {3, "08 02 80 05", "Can`t load packet from stream."},
                        {1, "08 02 80 05 05", "Unknown Message Type: 0x05"},
                        {2, "", "Can`t read PRI from stream"},
                        {2, "02 80", "Can`t read PRI from stream"},
                        {2, "02 80 05", "Can`t load packet from stream."},
                        {2, "02 80 05 05", "Unknown Message Type: 0x05"}};
  for (const Case& c : cases) {
    try {
      // The header, message type and unknown type errors are all caught as EPRIError, so a caller
      // needs just that one handler; an exception outside that family would fail the test.
      DecodeQ931Message(c.signalType, Octets(c.payload), none.Packets());
      ADD_FAILURE() << c.payload;
    } catch (const EPRIError& e) {
      EXPECT_STREQ(e.what(), c.message) << int(c.signalType) << ": " << c.payload;
    }
  }
}

}  // namespace
}  // namespace tracer::isdn
