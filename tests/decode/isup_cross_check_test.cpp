// Cross-check against an independent protocol analyser: random, standard-conforming ISUP
// messages of many types are decoded by tshark (MTP3 link type) and by the SS7 record builder
// with the shipped catalogue; label, CIC, message type, party numbers and cause must agree.
// Skipped when tshark or text2pcap is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "common/hex_string.h"
#include "decode/ss7_record_builder.h"
#include "ss7/catalogue.h"
#include "ss7/test_helpers.h"

namespace tracer {
namespace {

using Bytes = std::vector<uint8_t>;

// `command -v` is built into the shell, so the check has to go through std::system. The exit
// status is 0 when the shell finds the tool.
bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// What a generated message carries, as the analyser is expected to report it.
struct Expected {
  // The text members stay empty when the message lacks the parameter. An absent field is an empty
  // column in the analyser's output too, so the comparison needs no special case.
  unsigned opc = 0, dpc = 0, sls = 0, cic = 0, type = 0;
  std::string called, calledNai, calling, callingNai, cause, causeLocation;
};

// Message() draws a type, fills Expected while it builds the parameters, then lays out the octets.
// The helpers return parameter values without the length octet, which Message() adds. Every draw
// comes from the one rng_, so adding or reordering a draw changes the messages that follow.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap and the result could be any
  // unsigned value.
  unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

  std::string Digits() {
    std::string digits;
    const unsigned count = 1 + Pick(15);
    for (unsigned i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + Pick(10)));
    return digits;
  }

  // Two digits share an octet, the earlier one in the low half: "123" becomes 21 03. An odd count
  // leaves 0 in the last high half, which looks like a digit, so a reader needs the odd flag to
  // drop it.
  static Bytes PackDigits(const std::string& digits) {
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2) {
      const uint8_t low = static_cast<uint8_t>(digits[i] - '0');
      const uint8_t high = i + 1 < digits.size() ? static_cast<uint8_t>(digits[i + 1] - '0') : 0;
      out.push_back(static_cast<uint8_t>(low | high << 4));
    }
    return out;
  }

  Bytes CalledParty(Expected& e) {
    const std::string digits = Digits();
    const unsigned nai = 1 + Pick(4);
    e.called = digits;
    e.calledNai = std::to_string(nai);
    // The top bit is set for an odd digit count and the low seven bits hold the nature of address:
    // three digits with nai 3 give 0x83. The second octet is 0x10 or 0x90, numbering plan 1 with a
    // random top bit.
    Bytes v = {static_cast<uint8_t>((digits.size() % 2) << 7 | nai),
               static_cast<uint8_t>(Pick(2) << 7 | 1 << 4)};
    const Bytes packed = PackDigits(digits);
    v.insert(v.end(), packed.begin(), packed.end());
    return v;
  }

  Bytes CallingParty(Expected& e) {
    const std::string digits = Digits();
    const unsigned nai = 1 + Pick(4);
    e.calling = digits;
    e.callingNai = std::to_string(nai);
    Bytes v = {static_cast<uint8_t>((digits.size() % 2) << 7 | nai),
               static_cast<uint8_t>(1 << 4 | Pick(4))};
    const Bytes packed = PackDigits(digits);
    v.insert(v.end(), packed.begin(), packed.end());
    return v;
  }

  Bytes Cause(Expected& e) {
    static const unsigned kLocations[] = {0, 1, 2, 3, 4, 5, 7, 10};
    static const unsigned kCauses[] = {1,  3,  16, 17, 18, 19, 21, 27, 28, 31,  34,  38,
                                       41, 42, 44, 47, 57, 63, 65, 79, 88, 102, 111, 127};
    const unsigned location = kLocations[Pick(std::size(kLocations))];
    const unsigned cause = kCauses[Pick(std::size(kCauses))];
    e.cause = std::to_string(cause);
    e.causeLocation = std::to_string(location);
    // The top bit set in both octets ends each octet group at once, so no recommendation octet
    // comes between them: location 2 with cause 16 gives 82 90.
    return {static_cast<uint8_t>(0x80 | location), static_cast<uint8_t>(0x80 | cause)};
  }

  Bytes Random(size_t n) {
    Bytes v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(Pick(256)));
    return v;
  }

  // One message: SIO, label, CIC, type, then the parts laid out with pointers.
  Bytes Message(Expected& e) {
    struct Optional {
      uint8_t code;
      Bytes value;
    };
    std::vector<Bytes> fixed;
    std::vector<Bytes> variable;
    std::vector<Optional> optional;
    // Tells whether the type has a pointer to an optional part at all. It stays true for a type
    // whose optional list happens to be empty, because the pointer octet is still written, as 0.
    bool hasOptionalPart = true;

    static const unsigned kTypes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                      0x09, 0x0C, 0x0D, 0x0E, 0x10, 0x11, 0x12, 0x13,
                                      0x14, 0x15, 0x16, 0x17, 0x18, 0x2C, 0x2E, 0x2F};
    e.type = kTypes[Pick(std::size(kTypes))];
    switch (e.type) {
      case 0x01:  // IAM
        fixed = {{static_cast<uint8_t>(Pick(32))},
                 {static_cast<uint8_t>(Pick(256)), 0x01},
                 {0x0A},
                 {0x00}};
        variable = {CalledParty(e)};
        // When this is skipped, e.calling stays empty and the analyser must show no calling
        // number.
        if (Pick(4) != 0) optional.push_back({0x0A, CallingParty(e)});
        if (Pick(2)) optional.push_back({0x08, {0x00}});
        if (Pick(2)) optional.push_back({0x3D, {static_cast<uint8_t>(1 + Pick(31))}});
        if (Pick(2)) optional.push_back({0x31, {0x00, static_cast<uint8_t>(Pick(256))}});
        if (Pick(2)) optional.push_back({0x1D, {0x80, 0x90, 0xA3}});
        break;
      case 0x02:  // SAM
        variable = {Bytes{0x00}};
        {
          // The block limits the scope of digits, since a later case label may not jump past its
          // initialisation. The digits are not stored in e, so the analyser's called number column
          // must be empty for a SAM.
          const Bytes digits = PackDigits(Digits());
          variable[0].insert(variable[0].end(), digits.begin(), digits.end());
        }
        break;
      case 0x03:  // INR
      case 0x04:  // INF
        fixed = {Random(2)};
        break;
      case 0x05:  // COT
        fixed = {{static_cast<uint8_t>(Pick(2))}};
        hasOptionalPart = false;
        break;
      case 0x06:  // ACM
      case 0x07:  // CON
        fixed = {Random(2)};
        if (Pick(2)) optional.push_back({0x29, {static_cast<uint8_t>(Pick(16))}});
        // The type is tested first, so a CON gets no cause and uses up no draw here.
        if (e.type == 0x06 && Pick(2))
          optional.push_back({0x12, Cause(e)});  // ACM may carry a cause
        break;
      case 0x08:                                             // FOT
      case 0x09:                                             // ANM
        if (Pick(2)) optional.push_back({0x01, Random(5)});  // call reference
        break;
      case 0x10:  // RLC
        if (Pick(2)) optional.push_back({0x12, Cause(e)});
        break;
      case 0x0C:  // REL
      case 0x2F:  // CFN
        variable = {Cause(e)};
        break;
      case 0x0D:  // SUS
      case 0x0E:  // RES
        fixed = {{static_cast<uint8_t>(Pick(2))}};
        break;
      case 0x17:  // GRS
        variable = {{static_cast<uint8_t>(Pick(31))}};
        hasOptionalPart = false;
        break;
      case 0x18:  // CGB
        fixed = {{static_cast<uint8_t>(Pick(2))}};
        variable = {{0x07, 0xFF}};
        hasOptionalPart = false;
        break;
      case 0x2C:  // CPG
        fixed = {{static_cast<uint8_t>(1 + Pick(6))}};
        if (Pick(2)) optional.push_back({0x11, Random(2)});
        if (Pick(2)) optional.push_back({0x12, Cause(e)});
        break;
      default:  // CCR, RSC, BLO, UBL, BLA, UBA, UCIC: the type alone
        hasOptionalPart = false;
        break;
    }
    // Optional parameters are found by their code and not by their position, so both decoders must
    // cope with any order.
    std::shuffle(optional.begin(), optional.end(), rng_);

    e.opc = Pick(16384);
    e.dpc = Pick(16384);
    e.sls = Pick(16);
    e.cic = Pick(4096);
    static const uint8_t kSio[] = {0x85, 0x05, 0xC5, 0x45};
    // The label is one 32-bit value: 14 bits of DPC, 14 of OPC, 4 of SLS, sent low octet first.
    // DPC 1, OPC 2 and SLS 8 give 0x80008001, sent as 01 80 00 80. The ranges drawn above keep the
    // fields from overlapping.
    const uint32_t label = e.dpc | e.opc << 14 | e.sls << 28;
    Bytes m = {kSio[Pick(4)],
               static_cast<uint8_t>(label),
               static_cast<uint8_t>(label >> 8),
               static_cast<uint8_t>(label >> 16),
               static_cast<uint8_t>(label >> 24),
               static_cast<uint8_t>(e.cic),
               static_cast<uint8_t>(e.cic >> 8),
               static_cast<uint8_t>(e.type)};
    for (const Bytes& f : fixed) m.insert(m.end(), f.begin(), f.end());
    const size_t pointers = variable.size() + (hasOptionalPart ? 1 : 0);
    const size_t first = m.size();
    // The pointer octets are reserved before any variable part is appended, so m.size() is already
    // the place of the first length octet.
    m.resize(m.size() + pointers);
    for (size_t i = 0; i < variable.size(); ++i) {
      // A pointer counts from its own octet to the length octet it points at. In an IAM the
      // pointers are at 13 and 14 and the first length octet at 15, so the first pointer is 2.
      m[first + i] = static_cast<uint8_t>(m.size() - (first + i));
      m.push_back(static_cast<uint8_t>(variable[i].size()));
      m.insert(m.end(), variable[i].begin(), variable[i].end());
    }
    if (hasOptionalPart) {
      const size_t at = first + variable.size();
      if (optional.empty()) {
        m[at] = 0;
      } else {
        // Counted from this pointer to the first optional code. After a called number of four
        // octets, an IAM has 20 octets and at is 14, so the pointer is 6.
        m[at] = static_cast<uint8_t>(m.size() - at);
        for (const Optional& o : optional) {
          m.push_back(o.code);
          m.push_back(static_cast<uint8_t>(o.value.size()));
          m.insert(m.end(), o.value.begin(), o.value.end());
        }
        // A zero code ends the optional part. It is written only when there are optional
        // parameters, since a zero pointer already says there are none.
        m.push_back(0);
      }
    }
    return m;
  }

 private:
  std::mt19937 rng_;
};

// std::getline gives no last part for a line that ends in a tab, so the list is padded to the
// twelve columns that the test indexes.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, '\t')) parts.push_back(part);
  while (parts.size() < 12) parts.emplace_back();
  return parts;
}

TEST(IsupCrossCheck, AgreesWithProtocolAnalyser) {
  if (!HaveTool("tshark") || !HaveTool("text2pcap"))
    GTEST_SKIP() << "tshark or text2pcap not installed";
  const ss7::Catalogue catalogue(TRACER_SOURCE_DIR "/CFG/SS7/");
  // The record names its table, while the analyser prints a number, so this leads from the name
  // back to the type code. emplace keeps the first entry if a name occurs twice.
  std::map<std::string, unsigned> codeOfTable;
  for (int i = 0; i < catalogue.Packets().Count(); ++i) {
    codeOfTable.emplace(catalogue.Packets().GetPacket(i).Name,
                        catalogue.Packets().GetPacket(i).MessageType);
  }

  Generator generator(20240607);
  std::vector<Bytes> messages;
  std::vector<Expected> expected;
  testing::TempFolder folder;
  std::string dump;
  for (int i = 0; i < 400; ++i) {
    Expected e;
    messages.push_back(generator.Message(e));
    expected.push_back(e);
    // Offset 0000 makes text2pcap start a new packet, so frame number n is messages[n - 1].
    dump += "0000 " + HexText(messages.back(), true) + "\n\n";
  }
  folder.Write("frames.txt", dump);
  const std::string dir = folder.Dir();
  // The -e options fix the column order behind f[0] to f[11]. With occurrence=f a field that
  // occurs several times in a frame gives its first value only.
  const std::string command =
      "text2pcap -q -l 141 " + dir + "frames.txt " + dir +
      "frames.pcap >/dev/null 2>&1 && "
      "tshark -r " +
      dir +
      "frames.pcap -T fields -E separator=/t -E occurrence=f "
      "-e mtp3.opc -e mtp3.dpc -e mtp3.sls -e isup.cic -e isup.message_type "
      "-e isup.called -e isup.called_party_nature_of_address_indicator "
      "-e isup.calling -e isup.calling_party_nature_of_address_indicator "
      "-e isup.cause_indicator -e q931.cause_location -e frame.number >" +
      dir + "fields.txt 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream in(dir + "fields.txt");
  std::string line;
  size_t compared = 0;
  std::map<unsigned, int> types;
  while (std::getline(in, line)) {
    const auto f = SplitTabs(line);
    if (f[11].empty()) continue;
    const size_t index = std::stoul(f[11]) - 1;
    ASSERT_LT(index, messages.size());
    const Expected& e = expected[index];
    // The analyser itself must see what the generator wrote, or the comparison proves nothing.
    ASSERT_EQ(f[4], std::to_string(e.type))
        << "analyser disagrees with the generator, frame " << index + 1;
    ASSERT_EQ(f[5], e.called);
    ASSERT_EQ(f[7], e.calling);

    TMessageRecord record;
    // Signal type 1 means that the octets start with the SIO and the label, and that the label
    // lines are written.
    BuildSS7Record(1, messages[index], catalogue, record);
    SCOPED_TRACE("frame " + std::to_string(index + 1) + ": " + HexText(messages[index], true) +
                 "\n" + record.Text("\n"));
    EXPECT_EQ(record.Values("OPC"), f[0]);
    EXPECT_EQ(record.Values("DPC"), f[1]);
    EXPECT_EQ(record.Values("SLS_SLC"), f[2]);
    EXPECT_EQ(record.Values("CIC"), f[3]);
    const auto table = codeOfTable.find(record.Values("Table"));
    // An assertion that stops the test, because the next line dereferences the iterator.
    ASSERT_NE(table, codeOfTable.end());
    EXPECT_EQ(std::to_string(table->second), f[4]);
    EXPECT_EQ(record.Values("CalledPartyNumber__Digits"), f[5]);
    EXPECT_EQ(record.Values("CalledPartyNumber__NAI"), f[6]);
    EXPECT_EQ(record.Values("CallingPartyNumber__Digits"), f[7]);
    EXPECT_EQ(record.Values("CallingPartyNumber__NAI"), f[8]);
    EXPECT_EQ(record.Values("CauseIndicators__CauseValue"), f[9]);
    EXPECT_EQ(record.Values("CauseIndicators__Location"), f[10]);
    ++types[e.type];
    ++compared;
  }
  // Frames that the analyser left out would otherwise go unnoticed, as the loop sees only the rows
  // it printed.
  EXPECT_EQ(compared, messages.size());
  EXPECT_GE(types.size(), 20u);
}

}  // namespace
}  // namespace tracer
