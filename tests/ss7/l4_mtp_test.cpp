// Level-4 frames, link test messages, MTP management messages and the subsystem factory.
#include <gtest/gtest.h>

#include "ss7/catalogue.h"
#include "ss7/factory.h"
#include "ss7/mtp_packet.h"
#include "ss7_encoding.h"
#include "test_helpers.h"

namespace tracer::ss7 {
namespace {

using testing::Octets;
namespace sim = tracer::sim::ss7;

// A frame from capture-sim's encoder: SIO, the label DPC 1, OPC 2, SLS 8, and the body.
std::vector<uint8_t> SimFrame(uint8_t service, const sim::TBytes& body) {
  sim::TBytes frame = {sim::Sio(sim::kNetworkNational, service)};
  const sim::TBytes label = sim::RoutingLabel(1, 2, 8);
  frame.insert(frame.end(), label.begin(), label.end());
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

TEST(Level4, SioAndRoutingLabel) {
  struct Case {
    const char* frame;
    unsigned subsystem, subService, dpc, opc, sls;
  };
  // The SIO 85 splits into subsystem 5 in the low four bits and sub-service 8 in the high four.
  // The label is read low octet first: 01 80 00 80 is 0x80008001, with the DPC in the low 14 bits
  // (1), the OPC in the next 14 (2) and the SLS in the top four (8).
  const Case cases[] = {{"85 01 80 00 80", 5, 8, 1, 2, 8},
                        {"05 FF 3F 00 F0", 5, 0, 16383, 0, 15},
                        {"C5 00 00 00 01", 5, 12, 0, 1024, 0},
                        {"85 01 80", 5, 8, 1, 2, 0}};  // missing label octets keep 0
  for (const Case& c : cases) {
    const auto frame = Octets(c.frame);
    TByteStream stream(frame);
    TCustomPacketL4 packet;
    packet.LoadFromStream(stream);
    EXPECT_EQ(packet.Subsystem(), c.subsystem) << c.frame;
    EXPECT_EQ(packet.SubService(), c.subService) << c.frame;
    EXPECT_EQ(LabelDPC(packet.RoutingLabel), c.dpc) << c.frame;
    EXPECT_EQ(LabelOPC(packet.RoutingLabel), c.opc) << c.frame;
    EXPECT_EQ(LabelSLS(packet.RoutingLabel), c.sls) << c.frame;
  }
  TCustomPacketL4 packet;
  packet.SIO = 0xC5;
  EXPECT_EQ(packet.GetDescription(), "(SS=5)");
  // The setters keep the low four bits of their argument: 0x13 becomes 3 and 0x1A becomes A. Each
  // leaves the other half of the SIO alone, which gives 0xA3.
  packet.SetSubsystem(0x13);
  packet.SetSubService(0x1A);
  EXPECT_EQ(packet.SIO, 0xA3);
}

TEST(Level4, EmptyFrameHasNoSio) {
  const std::vector<uint8_t> none;
  TByteStream stream(none);
  TCustomPacketL4 packet;
  try {
    packet.LoadFromStream(stream);
    ADD_FAILURE();
  } catch (const EL4StreamError& e) {
    EXPECT_STREQ(e.what(), "Can`t read SIO from stream");
  }
}

TEST(LinkTest, HeadingPatternAndDescription) {
  struct Case {
    const char* frame;
    const char* description;
    const char* pattern;
  };
  // The high four bits of the octet after the heading give the pattern length, so 20 means two
  // octets and 30 three. A heading other than 11 and 21 is shown as a hex number, and without a
  // heading it reads as 0x00 with an empty pattern.
  const Case cases[] = {{"81 01 80 00 80 11 20 AA BB", "SLTM", "AA BB "},
                        {"81 01 80 00 80 21 20 AA BB", "SLTA", "AA BB "},
                        {"81 01 80 00 80 12 00", "0x12", ""},
                        {"81 01 80 00 80 11 30 AA", "SLTM", "AA 00 00 "},  // cut off: zeros
                        {"81 01 80 00 80", "0x00", ""}};
  for (const Case& c : cases) {
    const auto frame = Octets(c.frame);
    TByteStream stream(frame);
    TTestPacketL4 packet;
    packet.LoadFromStream(stream);
    EXPECT_EQ(packet.GetDescription(), c.description) << c.frame;
    // TestPattern is a string of char, while HexText takes unsigned octets, hence the cast.
    EXPECT_EQ(HexText(std::span(reinterpret_cast<const uint8_t*>(packet.TestPattern.data()),
                                packet.TestPattern.size()),
                      true),
              c.pattern)
        << c.frame;
  }
  // capture-sim's link test reads back as sent.
  const auto frame = SimFrame(sim::kServiceTest, sim::LinkTest(sim::kSLTA, {0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(HexText(frame, true), "81 01 80 00 80 21 30 AA BB CC ");
  TByteStream in(frame);
  TTestPacketL4 packet;
  packet.LoadFromStream(in);
  EXPECT_EQ(packet.GetDescription(), "SLTA");
  EXPECT_EQ(packet.TestPattern, std::string("\xAA\xBB\xCC"));
  // The link test takes up the whole frame, with nothing left over.
  EXPECT_EQ(in.Position(), frame.size());
}

TEST(Mtp, MessageClassesBodiesAndDetails) {
  struct Case {
    const char* frame;
    const char* full;
  };
  // Two-octet bodies come low octet first: E8 03 is 0x03E8, or 1000. The destination is shown with
  // all 16 bits, so 01 C0 gives 49153 and is not cut to the 14 bits of a point code. Headings
  // without a name appear as $ and two hex digits, and a named message without details, such as
  // RSM, shows its name alone.
  const Case cases[] = {
      {"00 01 80 00 80 14 E8 03", "TFP (Destination=1000)"},
      {"00 01 80 00 80 54 01 C0", "TFA (Destination=49153)"},
      {"00 01 80 00 80 11 85", "COO (FSN=133)"},
      {"00 01 80 00 80 21 05", "COA (FSN=5)"},
      {"00 01 80 00 80 51 07", "CBD (CbCode=7)"},
      {"00 01 80 00 80 18 34 12", "DLC (Identity=4660)"},
      {"00 01 80 00 80 27 01 02", "$27"},
      {"00 01 80 00 80 05", "RSM"},
      {"00 01 80 00 80 09", "$09"},
      {"00 01 80 00 80 1A", "UPU"},
      {"00 01 80 00 80 14", "TFP (Destination=0)"},  // body missing: stays zero
      {"00 01 80 00 80", "$00"},
  };
  for (const Case& c : cases) {
    const auto frame = Octets(c.frame);
    TByteStream stream(frame);
    const auto packet = CreateMtpPacket(stream);
    EXPECT_EQ(packet->GetFullDescription(), c.full) << c.frame;
  }
  const auto frame = Octets("00 01 80 00 80 14 E8 03 FF");
  TByteStream stream(frame);
  const auto tfp = CreateMtpPacket(stream);
  EXPECT_NE(dynamic_cast<TMtpPacket_TFP*>(tfp.get()), nullptr);
  // SIO, four label octets, heading and two body octets make 8, so the FF is left.
  EXPECT_EQ(stream.Position(), 8u);  // octets after the body stay unread
  // capture-sim's management messages read back as sent.
  const struct {
    sim::TBytes body;
    const char* full;
  } sent[] = {{sim::TransferMessage(sim::kTFP, 1000), "TFP (Destination=1000)"},
              {sim::TransferMessage(sim::kTFA, 16383), "TFA (Destination=16383)"},
              {sim::ChangeoverMessage(sim::kCOO, 33), "COO (FSN=33)"},
              {sim::ChangeoverMessage(sim::kCOA, 5), "COA (FSN=5)"}};
  for (const auto& s : sent) {
    const auto simFrame = SimFrame(sim::kServiceSnm, s.body);
    TByteStream simStream(simFrame);
    EXPECT_EQ(CreateMtpPacket(simStream)->GetFullDescription(), s.full) << HexText(simFrame, true);
  }
}

TEST(Factory, ChoosesClassBySubsystem) {
  // With an empty folder the catalogue has no templates, which shows that link test and management
  // messages decode without them. ISUP messages need one for their type.
  const testing::TempFolder empty;
  const Catalogue none(empty.Dir());  // no message templates at all
  const auto test = Octets("81 01 80 00 80 11 10 AA");
  TByteStream testStream(test);
  EXPECT_NE(dynamic_cast<TTestPacketL4*>(CreateL4Packet(testStream, none.Packets()).get()),
            nullptr);
  const auto mtp = Octets("00 01 80 00 80 14 E8 03");
  TByteStream mtpStream(mtp);
  EXPECT_NE(dynamic_cast<TMtpPacket_TFP*>(CreateL4Packet(mtpStream, none.Packets()).get()),
            nullptr);

  // Signal type 2 carries an ISUP message from its CIC on: no SIO or label to read.
  struct Case {
    uint8_t signalType;
    const char* payload;
    const char* message;
  };
  // The subsystem comes from the low four bits of the SIO, so C4 is reported as 0x04. For type 2
  // the payload 05 00 is a CIC without a message type, while FE is a complete type that has no
  // template. An empty payload fails at the SIO for type 1 but at the CIC for type 2.
  const Case errors[] = {
      {1, "", "Can`t read SIO from stream"},
      {1, "03 01 80 00 80", "Unknown Subsystem Code: 0x03"},
      {3, "C4 01 80 00 80", "Unknown Subsystem Code: 0x04"},
      {1, "85 01 80 00 80", "Can`t load packet from stream."},
      {1, "85 01 80 00 80 05 00 FE", "Unknown Message Type: 0xFE"},
      {2, "", "Can`t load packet from stream."},
      {2, "05 00", "Can`t load packet from stream."},
      {2, "05 00 FE", "Unknown Message Type: 0xFE"},
  };
  for (const Case& c : errors) {
    try {
      DecodeSignalUnit(c.signalType, Octets(c.payload), none.Packets());
      ADD_FAILURE() << c.payload;
    } catch (const EL4Error& e) {
      // The cast prints the signal type as a number; a uint8_t would come out as a character.
      EXPECT_STREQ(e.what(), c.message) << int(c.signalType) << ": " << c.payload;
    }
  }
  // The subsystem is known to be 3 only after the SIO has been looked at, so position 0 after the
  // throw means that the failed call used up no octets.
  const auto frame = Octets("03 01 80 00 80");
  TByteStream stream(frame);
  EXPECT_THROW(CreateL4Packet(stream, none.Packets()), EL4Error);
  EXPECT_EQ(stream.Position(), 0u);  // back at the SIO
}

}  // namespace
}  // namespace tracer::ss7
