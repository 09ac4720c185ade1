// capture-sim traffic: determinism, names, mix, and the encodings checked by an independent reading
// of the frames (ISUP layout and call flows per circuit, Q.931 elements and call references).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "message_names.h"
#include "traffic_generator.h"

namespace tracer::sim {
namespace {

// Seeded traffic is generated in memory and judged from its octets alone. The first tests compare
// whole runs: equal seeds, names against the classifier, and the share of each system. The later
// ones parse each frame with readers written here and replay the sequence through a state table,
// keyed by link and CIC for ISUP and by span and call reference for Q.931. Frames must therefore
// be visited in generated order, since each message is checked against what earlier ones left in
// the table.
std::vector<TSimFrame> Generate(uint64_t seed, std::size_t count, TTrafficMix mix = {}) {
  TTrafficGenerator generator(seed, mix);
  std::vector<TSimFrame> frames;
  for (std::size_t i = 0; i < count; ++i) frames.push_back(generator.Next());
  return frames;
}

TEST(CaptureSimTraffic, SameSeedSameFramesOtherSeedOtherFrames) {
  const auto a = Generate(17, 2000);
  const auto b = Generate(17, 2000);
  const auto c = Generate(18, 2000);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A fatal check stops at the first difference, as everything after it would probably differ
    // too.
    ASSERT_EQ(a[i].Bytes, b[i].Bytes) << i;
    ASSERT_EQ(a[i].Name, b[i].Name) << i;
  }
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i].Bytes == c[i].Bytes;
  // Some equal frames at the same position are tolerated, but fewer than 200 of the 2000.
  EXPECT_LT(same, a.size() / 10);
}

TEST(CaptureSimTraffic, NamesMatchTheFramesAndCoverTheMessageSet) {
  std::map<std::string, int> seen;
  std::set<int> forms;
  for (const auto& frame : Generate(5, 30000)) {
    // The generator's own name must agree with the one derived from the octets alone.
    ASSERT_EQ(ClassifyFrame(frame.Bytes), frame.Name);
    ++seen[frame.Name];
    forms.insert(frame.Bytes[0]);
  }
  for (const char* name : {"IAM",
                           "SAM",
                           "ACM",
                           "CPG",
                           "ANM",
                           "SUS",
                           "RES",
                           "REL",
                           "RLC",
                           "BLO",
                           "BLA",
                           "UBL",
                           "UBA",
                           "GRS",
                           "GRA",
                           "CGB",
                           "CGBA",
                           "RSC",
                           "Q931_SETUP",
                           "Q931_CALL_PROCEEDING",
                           "Q931_ALERTING",
                           "Q931_PROGRESS",
                           "Q931_CONNECT",
                           "Q931_CONNECT_ACKNOWLEDGE",
                           "Q931_DISCONNECT",
                           "Q931_RELEASE",
                           "Q931_RELEASE_COMPLETE",
                           "Q931_STATUS",
                           "other"}) {
    // Indexing a name that never occurred inserts 0, so the check fails with that name instead of
    // throwing.
    EXPECT_GT(seen[name], 0) << name;
  }
  EXPECT_EQ(forms, (std::set<int>{1, 2, 3}));
  EXPECT_GT(seen["IAM"], seen["BLO"] * 5) << "calls dominate, supervision is occasional";
}

TEST(CaptureSimTraffic, MixSetsTheShareOfEachSystem) {
  struct TCase {
    TTrafficMix mix;
    double ss7_low, ss7_high;
  };
  // A pure mix must be exact, while 60/40 is random and may give 5700 to 6300 SS7 frames out of
  // 10000.
  for (const auto& c :
       {TCase{{100, 0}, 1.0, 1.0}, TCase{{0, 100}, 0.0, 0.0}, TCase{{60, 40}, 0.57, 0.63}}) {
    std::size_t ss7 = 0;
    const auto frames = Generate(3, 10000, c.mix);
    for (const auto& frame : frames) ss7 += frame.Bytes[6] == kSystemSS7;
    const double share = static_cast<double>(ss7) / static_cast<double>(frames.size());
    EXPECT_GE(share, c.ss7_low) << c.mix.SS7 << "/" << c.mix.ISDN;
    EXPECT_LE(share, c.ss7_high) << c.mix.SS7 << "/" << c.mix.ISDN;
  }
}

// ---- An independent reading of ISUP (ITU-T Q.763) --------------------------------------------

struct TIsupLayout {
  // Octets of the mandatory fixed part, directly after the message type.
  std::size_t fixed;
  // Number of mandatory variable parameters, each reached through a one-octet pointer.
  std::size_t variable;
  // Whether one more pointer, to the optional part, follows the variable ones.
  bool optional;
};

// Keyed by message type. IAM (0x01) has 5 fixed octets, one variable parameter and an optional
// part; a type not listed here fails in ReadIsup.
const std::map<uint8_t, TIsupLayout> kIsupLayouts = {
    {0x01, {5, 1, true}},  {0x02, {0, 1, true}},  {0x06, {2, 0, true}},  {0x2C, {1, 0, true}},
    {0x09, {0, 0, true}},  {0x0D, {1, 0, true}},  {0x0E, {1, 0, true}},  {0x0C, {0, 1, true}},
    {0x10, {0, 0, true}},  {0x12, {0, 0, false}}, {0x13, {0, 0, false}}, {0x14, {0, 0, false}},
    {0x15, {0, 0, false}}, {0x16, {0, 0, false}}, {0x17, {0, 1, false}}, {0x29, {0, 1, false}},
    {0x18, {1, 1, false}}, {0x1A, {1, 1, false}}, {0x19, {1, 1, false}}, {0x1B, {1, 1, false}},
};

struct TIsupMessage {
  uint16_t cic = 0;
  uint8_t type = 0;
  std::vector<uint8_t> fixed;
  // Contents in pointer order, without their length octets.
  std::vector<std::vector<uint8_t>> variable;
  // Contents by parameter code; a repeated code keeps the last one.
  std::map<uint8_t, std::vector<uint8_t>> optional;
};

// Reads a message from its CIC on; fails the test unless every pointer, length and the end of the
// optional part fit the message exactly.
TIsupMessage ReadIsup(std::span<const uint8_t> m) {
  TIsupMessage out;
  EXPECT_GE(m.size(), 3u);
  // Fatal assertions need a void function, so this reader reports with EXPECT and returns what it
  // has so far.
  if (m.size() < 3) return out;
  // The CIC is 12 bits, low octet first, which leaves the upper half of the second octet spare.
  out.cic = static_cast<uint16_t>(m[0] | m[1] << 8);
  EXPECT_EQ(m[1] & 0xF0, 0) << "spare bits of the CIC";
  out.type = m[2];
  const auto layout = kIsupLayouts.find(out.type);
  EXPECT_NE(layout, kIsupLayouts.end()) << "type " << int(out.type);
  if (layout == kIsupLayouts.end()) return out;
  std::size_t pos = 3;
  out.fixed.assign(m.begin() + 3, m.begin() + 3 + layout->second.fixed);
  pos += layout->second.fixed;
  // First octet after all pointers, where the first parameter has to start. For an IAM pos is 3 +
  // 5 = 8, and two pointers make this 10.
  std::size_t end = pos + layout->second.variable + (layout->second.optional ? 1 : 0);
  for (std::size_t i = 0; i < layout->second.variable; ++i) {
    // The pointer is relative to its own octet: value 2 at octet 8 leads to the length octet at
    // 10.
    const std::size_t at = pos + i + m[pos + i];
    EXPECT_LT(at, m.size());
    if (at >= m.size()) return out;
    EXPECT_EQ(at, end) << "variable parameters follow one another";
    out.variable.emplace_back(m.begin() + at + 1, m.begin() + at + 1 + m[at]);
    // Moving past the length octet and the contents gives the only place where the next parameter
    // may start, which rules out gaps and overlaps.
    end = at + 1 + m[at];
  }
  if (layout->second.optional) {
    const std::size_t q = pos + layout->second.variable;
    // A zero pointer means the optional part is absent; the message must then stop at end, which
    // the last check covers. An RLC is 4 octets: CIC, type and this zero.
    if (m[q] != 0) {
      std::size_t at = q + m[q];
      EXPECT_EQ(at, end);
      // Each optional parameter is a code, a length and contents; a zero code closes the list.
      while (at < m.size() && m[at] != 0) {
        EXPECT_LT(at + 1, m.size());
        out.optional[m[at]].assign(m.begin() + at + 2, m.begin() + at + 2 + m[at + 1]);
        at += 2 + m[at + 1];
      }
      EXPECT_EQ(at + 1, m.size()) << "end of optional parameters ends the message";
      return out;
    }
  }
  // Reached only without an optional part, so nothing may follow the last mandatory octet.
  EXPECT_EQ(end, m.size());
  return out;
}

// BCD digits, first digit in the low half; the odd indicator tells whether the last high half is
// filler.
std::string ReadBcd(std::span<const uint8_t> octets, bool odd) {
  std::string digits;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    for (int half = 0; half < 2; ++half) {
      if (odd && half == 1 && i + 1 == octets.size()) {
        EXPECT_EQ(octets[i] >> 4, 0) << "filler";
        continue;
      }
      const int d = half == 0 ? octets[i] & 0x0F : octets[i] >> 4;
      // 0xF is let through as 'F' and left to the caller to place; 10 to 14 fail the check below.
      digits += d == 0x0F ? 'F' : static_cast<char>('0' + d);
      EXPECT_LE(d == 0x0F ? 9 : d, 9);
    }
  }
  return digits;
}

TEST(CaptureSimTraffic, IsupMessagesAndCallFlowsAreSound) {
  const std::set<uint8_t> kCauses = {1, 3, 16, 17, 19, 21, 27, 28, 34, 38, 41, 42, 102, 111};
  struct TCircuit {
    bool busy = false;
    // Direction of the message that last seized the circuit, or of the last reset, block or
    // unblock request.
    uint8_t forward = 0;
    // Direction of the side that sent the REL or the request; -1 equals no direction octet.
    int released_by = -1;
  };
  // The same CIC on two links is two circuits, so the link is part of the key.
  std::map<std::pair<uint16_t, uint16_t>, TCircuit> circuits;  // (link, CIC)
  int calls = 0, answered = 0;
  for (const auto& frame : Generate(11, 30000, {100, 0})) {
    const auto& b = frame.Bytes;
    const uint8_t form = b[0], direction = b[1];
    const uint16_t link = static_cast<uint16_t>(b[7] | b[8] << 8);
    std::span<const uint8_t> payload(b.begin() + 9, b.end());
    // Only the long forms carry a service octet and a four-octet label before the message.
    if (form != kFrameShortForm) {
      const uint32_t label =
          payload[1] | payload[2] << 8 | payload[3] << 16 | static_cast<uint32_t>(payload[4]) << 24;
      const uint8_t service = payload[0] & 0x0F;
      ASSERT_TRUE(service == 0 || service == 1 || service == 5);
      const uint8_t network = payload[0] >> 6;
      EXPECT_TRUE(network == 0 || network == 2);
      EXPECT_NE(label & 0x3FFF, (label >> 14) & 0x3FFF) << "OPC and DPC differ";
      if (service != 5) {
        if (service == 1) {  // SLTM / SLTA: heading, pattern length, pattern
          EXPECT_TRUE(payload[5] == 0x11 || payload[5] == 0x21);
          // Service octet, label, heading and length octet make 7, and the upper half of the
          // length octet counts the pattern: 0x10 means one pattern octet, 8 in all.
          EXPECT_EQ(payload.size(), 7u + (payload[6] >> 4));
        } else {
          EXPECT_TRUE(payload[5] == 0x14 || payload[5] == 0x54 || payload[5] == 0x11 ||
                      payload[5] == 0x21);
        }
        // Only ISUP touches circuit state, so management and test messages end here.
        continue;
      }
      const uint16_t cic = static_cast<uint16_t>(payload[5] | payload[6] << 8);
      // CIC 0xA9 needs SLS 9, its low four bits.
      EXPECT_EQ(label >> 28, cic & 0x0F) << "the SLS is taken from the CIC";
      // After this the payload starts at the CIC in every form, as ReadIsup expects.
      payload = payload.subspan(5);
    }
    const TIsupMessage m = ReadIsup(payload);
    auto& circuit = circuits[{link, m.cic}];
    switch (m.type) {
      case 0x01: {  // IAM
        EXPECT_FALSE(circuit.busy) << "IAM on a busy circuit " << m.cic;
        // Set after the busy check; the direction kept here decides what is forward and backward
        // until release.
        circuit = {true, direction, -1};
        ++calls;
        // at() throws when ReadIsup gave up early, which fails the test instead of reading past an
        // empty list.
        const auto& called = m.variable.at(0);
        const std::string digits = ReadBcd(std::span(called).subspan(2), called[0] & 0x80);
        EXPECT_GE(digits.size(), 4u);
        // An F may only be the last digit.
        EXPECT_TRUE(digits.find('F') == std::string::npos || digits.find('F') == digits.size() - 1)
            << digits;
        if (m.optional.contains(0x0A)) {
          const auto& calling = m.optional.at(0x0A);
          EXPECT_GE(ReadBcd(std::span(calling).subspan(2), calling[0] & 0x80).size(), 9u);
        }
        break;
      }
      case 0x02:  // SAM
        EXPECT_TRUE(circuit.busy);
        EXPECT_EQ(direction, circuit.forward);
        // Called for the filler and digit checks inside it; a SAM has one octet before its digits
        // where the called number has two.
        ReadBcd(std::span(m.variable.at(0)).subspan(1), m.variable[0][0] & 0x80);
        break;
      case 0x06:
      case 0x2C:
      case 0x09:
      case 0x0D:
      case 0x0E:  // ACM CPG ANM SUS RES
        EXPECT_TRUE(circuit.busy);
        EXPECT_NE(direction, circuit.forward) << "backward message";
        answered += m.type == 0x09;
        break;
      case 0x0C: {  // REL
        // Either side may release, so the direction is recorded and not checked.
        EXPECT_TRUE(circuit.busy);
        const auto& cause = m.variable.at(0);
        ASSERT_EQ(cause.size(), 2u);
        EXPECT_EQ(cause[0] & 0xE0, 0x80) << "extension, ITU-T coding";
        EXPECT_TRUE(kCauses.contains(cause[1] & 0x7F)) << int(cause[1] & 0x7F);
        circuit.released_by = direction;
        break;
      }
      case 0x10:  // RLC: answers REL or RSC from the other side
        EXPECT_TRUE(circuit.busy);
        // An RSC stores its sender in released_by as well, so one comparison covers both kinds of
        // release.
        EXPECT_NE(direction, circuit.released_by);
        circuit = {};
        break;
      case 0x12:
      case 0x13:
      case 0x14:  // RSC BLO UBL
        // A UBL finds the circuit still busy because a BLA does not clear it: BLO marks it, UBL
        // marks it again, and only UBA frees it.
        if (m.type != 0x14) {
          EXPECT_FALSE(circuit.busy);
        }
        circuit = {true, direction, direction};
        break;
      case 0x15:
      case 0x16:  // BLA UBA
        // An acknowledgement comes from the opposite side to the request, whose direction was
        // stored in forward.
        EXPECT_NE(direction, circuit.forward);
        if (m.type == 0x16) circuit = {};
        break;
      default: {  // GRS GRA CGB CGBA CGU CGUA: range and status
        const auto& rs = m.variable.at(0);
        const bool with_status = m.type != 0x17;
        EXPECT_GE(rs[0], 1);
        // Range r covers r + 1 circuits with one status bit each, rounded up to octets: range 7
        // gives 1 + 1 = 2 octets, range 8 gives 1 + 2 = 3. GRS (0x17) has the range alone.
        EXPECT_EQ(rs.size(), with_status ? 1u + (rs[0] + 1u + 7) / 8 : 1u);
        if (m.type == 0x18 || m.type == 0x1A || m.type == 0x19 || m.type == 0x1B) {
          EXPECT_LE(m.fixed.at(0), 1);
        }
        break;
      }
    }
  }
  EXPECT_GT(calls, 1000);
  EXPECT_GT(answered, calls / 3);
}

// ---- An independent reading of Q.931 ----------------------------------------------------------

TEST(CaptureSimTraffic, Q931MessagesAndCallReferencesAreSound) {
  struct TCall {
    uint8_t originator_direction = 0;
    // Type of the previous message of the call, needed to judge a RELEASE COMPLETE.
    uint8_t last = 0;
  };
  std::map<std::pair<uint16_t, uint16_t>, TCall> calls;  // (span, call reference value)
  int setups = 0;
  for (const auto& frame : Generate(12, 20000, {0, 100})) {
    const auto& b = frame.Bytes;
    std::vector<uint8_t> m(b.begin() + 9, b.end());
    // The short form leaves out the protocol discriminator; putting it back lets one set of
    // offsets serve all forms.
    if (b[0] == kFrameShortForm) m.insert(m.begin(), 0x08);
    ASSERT_GE(m.size(), 5u);
    EXPECT_EQ(m[0], 0x08);
    EXPECT_EQ(m[1], 0x02) << "primary rate: two-octet call reference";
    const bool flag = m[2] & 0x80;
    const uint16_t reference = static_cast<uint16_t>((m[2] & 0x7F) << 8 | m[3]);
    const uint8_t type = m[4];
    std::map<uint8_t, std::vector<uint8_t>> elements;
    for (std::size_t at = 5; at < m.size();) {
      // An element with the top bit set is a single octet without a length.
      if (m[at] & 0x80) {
        elements[m[at]] = {};
        ++at;
        continue;
      }
      ASSERT_LT(at + 1, m.size());
      // Checked before the copy, which would otherwise read beyond the vector.
      ASSERT_LE(at + 2 + m[at + 1], m.size()) << "element length runs past the message";
      elements[m[at]].assign(m.begin() + at + 2, m.begin() + at + 2 + m[at + 1]);
      at += 2 + m[at + 1];
    }
    const auto key = std::make_pair(static_cast<uint16_t>(b[7] | b[8] << 8), reference);
    if (type == 0x05) {
      EXPECT_FALSE(calls.contains(key)) << "call reference in use";
      EXPECT_FALSE(flag) << "SETUP comes from the side that chose the call reference";
      EXPECT_TRUE(elements.contains(0x04) && elements.contains(0x18) && elements.contains(0x70));
      // The first octet holds number type and plan, so digits start at the second; the size test
      // avoids stepping past the end of an empty element.
      for (uint8_t digit :
           elements[0x70].size() > 1
               ? std::vector<uint8_t>(elements[0x70].begin() + 1, elements[0x70].end())
               : std::vector<uint8_t>{}) {
        EXPECT_TRUE(digit >= '0' && digit <= '9');
      }
      calls[key] = {b[1], type};
      ++setups;
      continue;
    }
    ASSERT_TRUE(calls.contains(key)) << "message without SETUP";
    auto& call = calls[key];
    // The flag is clear from the side that sent the SETUP and set from the other.
    EXPECT_EQ(flag, b[1] != call.originator_direction)
        << "flag set by the side that did not choose the reference";
    if (type == 0x45 || type == 0x5A ||
        type == 0x7D) {  // DISCONNECT, RELEASE COMPLETE, STATUS carry a cause
      // A RELEASE COMPLETE that directly follows a RELEASE (0x4D) may omit the cause; one that
      // ends the call by itself may not.
      if (type != 0x5A || call.last != 0x4D) {
        ASSERT_TRUE(elements.contains(0x08)) << int(type);
        EXPECT_EQ(elements[0x08].size(), 2u);
      }
    }
    if (type == 0x7D) {
      EXPECT_TRUE(elements.contains(0x14)) << "STATUS carries the call state";
    }
    call.last = type;
    // Frees the reference for a later SETUP. It has to come last, because erasing leaves `call`
    // dangling.
    if (type == 0x5A) calls.erase(key);
  }
  EXPECT_GT(setups, 1000);
}

}  // namespace
}  // namespace tracer::sim
