// The ISDN catalogue loader over small catalogues written for each test, and the shipped one.
#include "isdn/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/field_name.h"
#include "common/string_list.h"
#include "isdn/factory.h"
#include "ss7/test_helpers.h"

namespace tracer::isdn {
namespace {

using testing::Octets;
using testing::TempFolder;

// Loads ISDN catalogues from a folder of ini files and checks the parameter definitions and
// message templates they yield. A fixture test writes its files first and then calls Load, because
// the Catalogue constructor does the reading; afterwards it looks definitions up by name or
// decodes a frame against the templates. The last test leaves the fixture aside and walks the
// shipped catalogue, checking that each message's fields map to separate database columns.
class IsdnCatalogue : public ::testing::Test {
 protected:
  // Exceptions from the constructor pass through to the test, which ErrorsStopTheLoad relies on.
  void Load() { catalogue = std::make_unique<Catalogue>(folder.Dir()); }
  // Searches by exact, case-sensitive name and throws when nothing matches, so a lost definition
  // fails the test under its own name. The reference belongs to the loaded catalogue and must not
  // be kept across another Load.
  const TStaticParameter& Definition(const std::string& name) const {
    for (int i = 0; i < catalogue->Parameters().Count(); ++i) {
      if (catalogue->Parameters().GetStaticParameter(i).Name() == name)
        return catalogue->Parameters().GetStaticParameter(i);
    }
    throw std::runtime_error("no definition " + name);
  }
  TempFolder folder;
  std::unique_ptr<Catalogue> catalogue;
};

TEST_F(IsdnCatalogue, CaptionsListsAndAscii) {
  // The %s stands for the parameter's name, so X is read from Params/X.ini even though the pattern
  // uses a backslash. The keys "x" and "GONE" differ in case from the names under Codes and must
  // still match.
  folder.Write(
      "Parameters.ini",
      "[General]\nFileName=Params\\%s.ini\n[Codes]\nX=0x70\nOwn=0x04\nSame=0x08\nNone=0x18\nGone="
      "0x1C\n"
      "[Captions]\nx=Called party number\nOwn=ignored\nSame=From captions\nGONE=Missing file\n");
  folder.Write(
      "Params/X.ini",
      "[General]\nSize=1\n[.Plan]\nType=Integer\nBit=0\nLength=4\n[.Digits]\nType=ascii\n");
  folder.Write("Params/Own.ini", "[General]\nCaption=Own caption\n");
  folder.Write("Params/Same.ini", "[General]\nCaption=Same\n");
  folder.Write("Params/None.ini", "[General]\nType=Fixed\n");
  // Codes may be decimal or hexadecimal: SETUP=5 is found as 5 and DISC=0x45 as 0x45.
  folder.Write("Messages.ini",
               "[Codes]\nSETUP=5\nDISC=0x45\n"
               "[SETUP]\nO=Gone\nM=Own\nF=X\nV=None\n"
               "[DISC]\nV=Same\n");
  Load();  // no L2-L3.ini needed

  EXPECT_EQ(Definition("X").Caption(), "Called party number");
  // A caption in the parameter's own file wins over the one under Captions.
  EXPECT_EQ(Definition("Own").Caption(), "Own caption");
  // The file's caption here is just the parameter's name, which counts as no caption, so the entry
  // under Captions is used.
  EXPECT_EQ(Definition("Same").Caption(), "From captions");
  EXPECT_EQ(Definition("None").Caption(), "");
  EXPECT_EQ(Definition("Gone").Caption(), "Missing file");
  // A parameter without a file stays in the catalogue, caption included, but is disabled.
  EXPECT_FALSE(Definition("Gone").Enabled);
  ASSERT_EQ(Definition("X").Fields.Count(), 2);
  EXPECT_EQ(Definition("X").Fields.GetField(1).Kind(), fkAscii);

  const auto setup = catalogue->Packets().FindPacket(5);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->GetDescription(), "SETUP");
  ASSERT_EQ(setup->Parameters.Count(), 3);  // F, M, O in that order; V is not read
  const char* order[] = {"X", "Own", "Gone"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(setup->Parameters.GetParameter(i).Name(), order[i]);
    // Even the parameter listed under M is not mandatory.
    EXPECT_FALSE(setup->Parameters.GetParameter(i).Mandatory());
  }
  // DISC lists its one parameter under V, which leaves the message empty.
  EXPECT_EQ(catalogue->Packets().FindPacket(0x45)->Parameters.Count(), 0);

  // After the header 08 02 80 05 and message type 05 comes element 70 with length 4. X has Size=1,
  // so the octet 81 is its fixed part and bits 0 to 3 give Plan the value 1; the remaining 35 36
  // 37 read as the digits 567.
  const auto frame = Octets("08 02 80 05 05 70 04 81 35 36 37");
  TByteStream stream(frame);
  const auto packet = CreatePRIPacket(stream, catalogue->Packets());
  const TCustomParameter& x = packet->Parameters.GetParameter(0);
  EXPECT_TRUE(x.GetPresent());
  EXPECT_EQ(x.Fields.GetField(0).GetValue(), 1u);
  EXPECT_EQ(x.Fields.GetField(1).GetText(), "567");
  EXPECT_FALSE(packet->Parameters.GetParameter(1).GetPresent());
}

TEST_F(IsdnCatalogue, ErrorsStopTheLoad) {
  // Without a FileName pattern the bare parameter name is the file name, so the definition is read
  // from "P".
  folder.Write("Parameters.ini", "[Codes]\nP=1\n");
  folder.Write("P", "[.F]\nType=Enum\n");
  try {
    Load();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // The whole text is compared: it names the file with its folder, and the field without the
    // leading dot of its section.
    EXPECT_EQ(std::string(e.what()), "Bit number missing (\"" + folder.Dir() + "P\": F)");
  }
}

TEST(ShippedIsdnCatalogue, ColumnNamesAreShortAndDistinctInEveryMessage) {
  const Catalogue catalogue(TRACER_SOURCE_DIR "/CFG/ISDN/");
  // An empty catalogue would let the loops below pass without checking anything.
  ASSERT_GT(catalogue.Packets().Count(), 0);
  const char* fixed[] = {"ControllerID",
                         "LocalTime",
                         "SignalType",
                         "SystemType",
                         "Milliseconds",
                         "Direction",
                         "Channel",
                         "CallReference__Value",
                         "CallReference__Direction",
                         "Table",
                         "Descr",
                         "Descr2",
                         "Descr3"};
  // Names users' queries already rely on: these keep their length and live with a cut column,
  // which must still be a column of its own.
  const std::set<std::string> long_pinned = {
      "ChannelIdentification__InterfaceType", "ChannelIdentification__Exclusive",
      "BearerCapability__TransferCapability", "BearerCapability__Layer1Protocol",
      "CallingPartyNumber__Presentation"};
  std::set<std::string> long_seen;
  for (int m = 0; m < catalogue.Packets().Count(); ++m) {
    const TStaticPacket& message = catalogue.Packets().GetPacket(m);
    std::map<std::string, std::string> columns;  // the database folds column names to upper case
    // Each message starts again with the fixed columns, so a parameter field cannot take one of
    // their names either. The value keeps the uncut name for the failure text.
    for (const char* line : fixed) columns.emplace(UpperCase(MakeFieldName(line)), line);
    std::set<uint8_t> identifiers;
    for (const TCustomParameter& param : message.Parameters) {
      EXPECT_TRUE(param.Enabled) << message.Name << ": no definition file for " << param.Name();
      // The insertion fails when the code is already in the set, which catches a repeated element
      // even under another name.
      EXPECT_TRUE(identifiers.insert(param.Code).second)
          << message.Name << " lists " << param.Name() << " twice";
      for (int f = 0; f < param.Fields.Count(); ++f) {
        const std::string line = param.Name() + "__" + param.Fields.GetField(f).Name();
        if (line.size() > kMaxFieldNameLength) {
          EXPECT_TRUE(long_pinned.contains(line)) << message.Name << ": " << line << " is cut";
          long_seen.insert(line);
        }
        // The key is the cut, upper-case name, so two long names that differ only past the cut
        // collide here. Pinned names go through this check too.
        const auto [it, added] = columns.emplace(UpperCase(MakeFieldName(line)), line);
        EXPECT_TRUE(added) << message.Name << ": " << line << " and " << it->second
                           << " share a column";
      }
    }
  }
  // An entry no message uses any more would silently widen the exception.
  EXPECT_EQ(long_seen, long_pinned);
}

}  // namespace
}  // namespace tracer::isdn
