// Elements whose octets come in groups ended by the extension bit, with and without their
// optional octets, decoded by the record builders with the shipped catalogues and by tshark:
// every compared value agrees, and an octet that is not in the frame gives no line (tshark shows
// no value). The cases' expected lines are checked as well, so the test also runs (and still
// shows a wrong decode) where tshark is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/hex_string.h"
#include "decode/isdn_record_builder.h"
#include "decode/ss7_record_builder.h"
#include "isdn/catalogue.h"
#include "ss7/catalogue.h"
#include "ss7/test_helpers.h"

namespace tracer {
namespace {

using testing::Octets;

bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Record line and the analyser field that shows the same value.
struct Pair {
  const char* line;
  const char* field;
};

const Pair kQ931Pairs[] = {
    {"CallingPartyNumber__Digits", "q931.calling_party_number.digits"},
    {"CallingPartyNumber__TON", "q931.number_type"},
    {"CallingPartyNumber__Presentation", "q931.presentation_ind"},
    {"CallingPartyNumber__Screening", "q931.screening_ind"},
    {"Cause__CauseValue", "q931.cause_value"},
    {"Cause__Location", "q931.cause_location"},
    {"Cause__Recommendation", "q931.cause.recommendation"},
    {"BearerCapability__TransferCapability", "q931.information_transfer_capability"},
    {"BearerCapability__TransferRate", "q931.information_transfer_rate"},
    {"BearerCapability__Layer1Protocol", "q931.uil1"},
    {"ChannelIdentification__InterfaceType", "q931.channel.interface_type"},
    {"ChannelIdentification__ChSel", "q931.channel.selection"},
    {"ChannelIdentification__Channel", "q931.channel.number"},
    {"ChannelIdentification__IfaceId", "q931.channel.interface_id"},
    {"ProgressIndicator__Description", "q931.progress_indicator.description"},
};

const Pair kIsupPairs[] = {
    {"CauseIndicators__CauseValue", "isup.cause_indicator"},
    {"CauseIndicators__Location", "q931.cause_location"},
};

// The frames show how the extension bit steers decoding. In 6C 08 81 30 the top bit of 81 is set,
// so the digits start right after it and there is no presentation or screening. In 6C 09 21 A3 30
// the top bit of 21 is clear, so A3 belongs to the same group and gives presentation 1 and
// screening 3.
struct Case {
  const char* name;
  const char* frame;  // Q.931: from the protocol discriminator; ISUP: from the SIO
  // Lines left out of the map are not checked, so a case lists just what it is about. Values are
  // the raw numbers as decimal text, not their meanings.
  std::map<std::string, std::string> lines;  // expected values; "" = no line
};

// SETUP (05) and DISCONNECT (45) with call reference 1.
const Case kQ931Cases[] = {
    {"calling number without octet 3a",
     "08 02 00 01 05 6C 08 81 30 38 39 35 33 31 32",
     {{"CallingPartyNumber__Digits", "0895312"},
      {"CallingPartyNumber__TON", "0"},
      {"CallingPartyNumber__NPI", "1"},
      {"CallingPartyNumber__Presentation", ""},
      {"CallingPartyNumber__Screening", ""}}},
    {"calling number with octet 3a",
     "08 02 00 01 05 6C 09 21 A3 30 38 39 35 33 31 32",
     {{"CallingPartyNumber__Digits", "0895312"},
      {"CallingPartyNumber__TON", "2"},
      {"CallingPartyNumber__Presentation", "1"},
      {"CallingPartyNumber__Screening", "3"}}},
    {"cause without octet 3a",
     "08 02 00 01 45 08 02 82 90",
     {{"Cause__Location", "2"},
      {"Cause__Recommendation", ""},
      {"Cause__CauseValue", "16"},
      {"Cause__Diagnostics", ""}}},
    {"cause with octet 3a",
     "08 02 00 01 45 08 03 02 80 90",
     {{"Cause__Location", "2"}, {"Cause__Recommendation", "0"}, {"Cause__CauseValue", "16"}}},
    {"cause with octet 3a and diagnostics",
     "08 02 00 01 45 08 05 0A 80 A2 01 02",
     {{"Cause__Location", "10"}, {"Cause__CauseValue", "34"}, {"Cause__Diagnostics", "01 02"}}},
    {"bearer capability of two octets",
     "08 02 00 01 05 04 02 88 90",
     {{"BearerCapability__TransferCapability", "8"},
      {"BearerCapability__TransferRate", "16"},
      {"BearerCapability__Layer1Id", ""},
      {"BearerCapability__Layer1Protocol", ""},
      {"BearerCapability__MoreOctets", ""}}},
    {"bearer capability with octet 5",
     "08 02 00 01 05 04 03 80 90 A3",
     {{"BearerCapability__TransferCapability", "0"},
      {"BearerCapability__Layer1Id", "1"},
      {"BearerCapability__Layer1Protocol", "3"},
      {"BearerCapability__RateMult", ""},
      {"BearerCapability__UserRate", ""}}},
    {"bearer capability with octets 5 and 5a",
     "08 02 00 01 05 04 04 88 90 21 8F",
     {{"BearerCapability__Layer1Protocol", "1"},
      {"BearerCapability__UserRate", "15"},
      {"BearerCapability__SyncAsync", "0"},
      {"BearerCapability__Octet5b", ""}}},
    {"bearer capability multirate with octet 4.1",
     "08 02 00 01 05 04 04 88 98 86 A3",
     {{"BearerCapability__TransferRate", "24"},
      {"BearerCapability__RateMult", "6"},
      {"BearerCapability__Layer1Protocol", "3"}}},
    {"bearer capability with octet 6 and no octet 5",
     "08 02 00 01 05 04 03 88 90 C2",
     {{"BearerCapability__Layer1Protocol", ""},
      {"BearerCapability__Layer2Id", "2"},
      {"BearerCapability__Layer2Prot", "2"}}},
    {"channel identification, primary rate",
     "08 02 00 01 05 18 03 A9 83 85",
     {{"ChannelIdentification__InterfaceType", "1"},
      {"ChannelIdentification__IfaceId", ""},
      {"ChannelIdentification__ChType", "3"},
      {"ChannelIdentification__Channel", "5"}}},
    {"channel identification with interface identifier",
     "08 02 00 01 05 18 04 E9 81 83 85",
     {{"ChannelIdentification__IdPres", "1"},
      {"ChannelIdentification__IfaceId", "1"},
      {"ChannelIdentification__Channel", "5"}}},
    {"channel identification, basic rate",
     "08 02 00 01 05 18 01 89",
     {{"ChannelIdentification__InterfaceType", "0"},
      {"ChannelIdentification__ChSel", "1"},
      {"ChannelIdentification__ChType", ""},
      {"ChannelIdentification__Channel", ""}}},
    {"progress indicator",
     "08 02 00 01 45 1E 02 82 88",
     {{"ProgressIndicator__Location", "2"}, {"ProgressIndicator__Description", "8"}}},
};

// REL (0C) of CIC 1 with the cause as its one mandatory variable parameter.
const Case kIsupCases[] = {
    {"ISUP cause without octet 1a",
     "85 01 00 00 00 01 00 0C 02 00 02 82 90",
     {{"CauseIndicators__Location", "2"},
      {"CauseIndicators__Recommend", ""},
      {"CauseIndicators__CauseValue", "16"}}},
    {"ISUP cause with octet 1a",
     "85 01 00 00 00 01 00 0C 02 00 03 02 80 90",
     {{"CauseIndicators__Location", "2"},
      {"CauseIndicators__Recommend", "0"},
      {"CauseIndicators__CauseValue", "16"}}},
};

// The shipped catalogues, loaded once for the whole program.
const ss7::Catalogue& Ss7Catalogue() {
  // A function-local static is built on the first call and then shared, so the catalogue files are
  // not read again for each case.
  static const ss7::Catalogue catalogue(TRACER_SOURCE_DIR "/CFG/SS7/");
  return catalogue;
}
const isdn::Catalogue& IsdnCatalogue() {
  static const isdn::Catalogue catalogue(TRACER_SOURCE_DIR "/CFG/ISDN/");
  return catalogue;
}

// A failed decode is not reported here. It shows as a Descr line in the record, which
// CheckExpectedLines looks for.
TMessageRecord Decode(const Case& c, bool isup) {
  TMessageRecord record;
  if (isup) {
    // Signal type 1 fits the ISUP cases because their frames start with the SIO and the routing
    // label.
    BuildSS7Record(1, Octets(c.frame), Ss7Catalogue(), record);
  } else {
    BuildISDNRecord(1, Octets(c.frame), IsdnCatalogue(), record);
  }
  return record;
}

void CheckExpectedLines(const Case& c, const TMessageRecord& record) {
  SCOPED_TRACE(std::string(c.name) + "\n" + record.Text("\n"));
  // A decode error adds a Descr line. IndexOfName is negative for a missing name, so this demands
  // a decode without errors before single values are compared.
  EXPECT_LT(record.IndexOfName("Descr"), 0);
  for (const auto& [line, value] : c.lines) {
    if (value.empty()) {
      // Absence is tested by index and not by value, so that a line with an empty value still
      // counts as a line and fails the case.
      EXPECT_LT(record.IndexOfName(line), 0) << line << " has a line";
    } else {
      EXPECT_EQ(record.Values(line), value) << line;
    }
  }
}

// Needs neither tshark nor text2pcap, so wrong decodes show up here even when the cross-check is
// skipped.
TEST(OctetGroups, ExpectedLines) {
  for (const Case& c : kQ931Cases) CheckExpectedLines(c, Decode(c, false));
  for (const Case& c : kIsupCases) CheckExpectedLines(c, Decode(c, true));
}

// Each frame's analyser fields, in the order of the pairs; "" where it shows none. Numbers
// that the analyser prints in hexadecimal are given in decimal.
std::vector<std::vector<std::string>> AnalyserFields(const std::vector<const Case*>& cases,
                                                     int linkType, const std::string& options,
                                                     const Pair* pairs, size_t count) {
  testing::TempFolder folder;
  std::string dump;
  // The frame texts are already octets separated by spaces, as text2pcap reads them. Offset 0000
  // starts a new packet, so frame number n is cases[n - 1].
  for (const Case* c : cases) dump += "0000 " + std::string(c->frame) + "\n\n";
  folder.Write("frames.txt", dump);
  const std::string dir = folder.Dir();
  std::string command = "text2pcap -q -l " + std::to_string(linkType) + " " + dir + "frames.txt " +
                        dir + "frames.pcap >/dev/null 2>&1 && tshark -r " + dir + "frames.pcap " +
                        options + " -T fields -E separator=/t -E occurrence=f -e frame.number";
  // Column 0 is the frame number, so the field of pairs[i] ends up in column i + 1.
  for (size_t i = 0; i < count; ++i) command += std::string(" -e ") + pairs[i].field;
  command += " >" + dir + "fields.txt 2>/dev/null";
  // EXPECT rather than ASSERT, because an ASSERT macro cannot be used in a function that returns a
  // value. After a failure the rows stay empty and CrossCheck stops at its size check.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // One entry per case, left empty for a frame that the analyser printed no row for. This is how
  // CrossCheck tells a missing frame from one whose fields are all blank.
  std::vector<std::vector<std::string>> frames(cases.size());
  std::ifstream in(dir + "fields.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::stringstream s(line);
    std::string part;
    while (std::getline(s, part, '\t')) parts.push_back(part);
    // Trailing blank columns are lost or cut short by std::getline, so the row is brought back to
    // the frame number plus count fields before it is indexed.
    parts.resize(count + 1);
    // The analyser numbers frames from 1 and the vector from 0.
    const size_t frame = std::stoul(parts[0]) - 1;
    if (frame >= frames.size()) continue;
    for (size_t i = 1; i <= count; ++i) {
      std::string& value = parts[i];
      // rfind with position 0 matches only at the start of the text. "0x10" becomes "16", the form
      // in which the record gives its numbers.
      if (value.rfind("0x", 0) == 0) value = std::to_string(std::stoul(value, nullptr, 16));
      // The analyser prints one-bit flags as words, while the record has 1 or 0.
      if (value == "True") value = "1";
      if (value == "False") value = "0";
      frames[frame].push_back(value);
    }
  }
  return frames;
}

void CrossCheck(const Case* cases, size_t caseCount, bool isup, const Pair* pairs,
                size_t pairCount) {
  // Only pointers are collected. They stay valid because the case tables are constants that live
  // as long as the program.
  std::vector<const Case*> list;
  for (size_t i = 0; i < caseCount; ++i) list.push_back(&cases[i]);
  // Link type 141 is MTP3, so tshark finds the SIO by itself. 147 is a user-defined link type
  // without a meaning of its own, and the -o option tells tshark to hand such frames to its q931
  // dissector. The single quotes keep the shell from removing the double quotes inside.
  const auto fields =
      isup
          ? AnalyserFields(list, 141, "", pairs, pairCount)
          : AnalyserFields(list, 147,
                           "-o 'uat:user_dlts:\"User 0 (DLT=147)\",\"q931\",\"0\",\"\",\"0\",\"\"'",
                           pairs, pairCount);
  for (size_t i = 0; i < list.size(); ++i) {
    const TMessageRecord record = Decode(*list[i], isup);
    SCOPED_TRACE(std::string(list[i]->name) + "\n" + record.Text("\n"));
    // Must stop the function on failure, because the loop below reads fields[i][p] for every p.
    ASSERT_EQ(fields[i].size(), pairCount) << "the analyser decoded no such frame";
    size_t seen = 0;
    for (size_t p = 0; p < pairCount; ++p) {
      const int index = record.IndexOfName(pairs[p].line);
      // A missing line becomes "", which equals the blank column of a field that the analyser does
      // not show. An octet that is absent from the frame therefore has to be absent on both sides.
      const std::string ours = index < 0 ? "" : std::string(record.Value(index));
      EXPECT_EQ(ours, fields[i][p]) << pairs[p].line << " / " << pairs[p].field;
      if (!fields[i][p].empty()) ++seen;
    }
    // Two empty strings also count as equal, so without this check a frame that neither side
    // decoded would pass.
    EXPECT_GT(seen, 0u) << "the analyser shows none of the compared fields";
  }
}

TEST(OctetGroups, AgreeWithProtocolAnalyser) {
  if (!HaveTool("tshark") || !HaveTool("text2pcap"))
    GTEST_SKIP() << "tshark or text2pcap not installed";
  // Two runs are needed because text2pcap gives one link type to the whole capture file. A failed
  // ASSERT leaves only the CrossCheck call it occurs in, so the ISUP cases still run after a Q.931
  // failure.
  CrossCheck(kQ931Cases, std::size(kQ931Cases), false, kQ931Pairs, std::size(kQ931Pairs));
  CrossCheck(kIsupCases, std::size(kIsupCases), true, kIsupPairs, std::size(kIsupPairs));
}

}  // namespace
}  // namespace tracer
