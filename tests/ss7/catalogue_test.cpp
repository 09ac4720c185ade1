// The SS7 catalogue loader over small catalogues written for each test.
#include "ss7/catalogue.h"

#include <gtest/gtest.h>

#include "common/int_conv.h"
#include "ss7/factory.h"
#include "ss7_encoding.h"
#include "test_helpers.h"

namespace tracer::ss7 {
namespace {

using testing::Octets;
using testing::TempFolder;
namespace sim = tracer::sim::ss7;

// Tests write their ini files into folder first and then call Load, because the Catalogue
// constructor reads the folder. Until a Load succeeds, catalogue is null and must not be
// dereferenced.
class Ss7Catalogue : public ::testing::Test {
 protected:
  void Load() { catalogue = std::make_unique<Catalogue>(folder.Dir()); }
  std::string LoadError() {
    try {
      Load();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }
  // Compares names exactly, case included. An absent name throws, which ends the test instead of
  // letting it go on with a wrong definition. The result refers into the catalogue, so it is good
  // only until the catalogue is reset.
  const TStaticParameter& Definition(const std::string& name) const {
    for (int i = 0; i < catalogue->Parameters().Count(); ++i) {
      if (catalogue->Parameters().GetStaticParameter(i).Name() == name)
        return catalogue->Parameters().GetStaticParameter(i);
    }
    throw std::runtime_error("no definition " + name);
  }

  // Declared before catalogue and therefore destroyed after it, since members go in reverse order.
  TempFolder folder;
  std::unique_ptr<Catalogue> catalogue;
};

TEST_F(Ss7Catalogue, DefinitionFiles) {
  // The %s in FileName takes the key from [Codes], so Num is looked up in Num.ini. Codes may be
  // written as 0x0A, 6 or $1F. No file is written for Missing.
  folder.Write(
      "Parameters.ini",
      "[General]\nFileName=%s.ini\n[Codes]\nNum=0x0A\nFix=6\nOddField=1\nMissing=$1F\nEnums=2\n");
  // In a number, [.odd] supplies OddBit through its Bit key and adds no field. [.Digits] shows
  // that a digits field can do without a Bit.
  folder.Write(
      "Num.ini",
      "[General]\nCaption=A number\nType=number\nSize=2\n[.odd]\nBit=6\n[.Digits]\nType=digits\n");
  // [.B] has neither Type nor Length and becomes a one-bit field. [.Rest] asks for bit 9, but an
  // appendix reports bit 0. Without a Size key the size is 1.
  folder.Write("Fix.ini",
               "[General]\nType=Fixed\n[.A]\nType=Integer\nBit=0\nLength=4\n[.B]\nBit=4\n"
               "[.Rest]\nType=Appendix\nBit=9\n");
  folder.Write("OddField.ini", "[General]\nType=Variable\n[.ODD]\nBit=3\n");
  // Three lines of [.Plain] become literals, in file order: $10 is 16, 0x11 is 17 and 1 is B. The
  // second Type line, the negative key and Default add none.
  folder.Write(
      "Enums.ini",
      "[General]\nType=FIXED\nSize=3\n[.WithOther]\nType=Enum\nBit=0\nLength=8\n0=A\n255=Other\n"
      "[.Plain]\nType=ENUM\nBit=8\nLength=8\nType=x\n-1=minus\n$10=hex\n0x11=hex2\nDefault=B\n1=B\n"
      "[.NoOther]\nType=Enum\nBit=16\n0=A\n");
  Load();
  ASSERT_EQ(catalogue->Parameters().Count(), 5);

  const TStaticParameter& num = Definition("Num");
  EXPECT_EQ(num.Code, 0x0A);
  EXPECT_EQ(num.Caption(), "A number");
  EXPECT_EQ(num.Kind(), pkNumber);
  EXPECT_EQ(num.OddBit, 6);
  EXPECT_EQ(num.Size, 2);
  ASSERT_EQ(num.Fields.Count(), 1);  // .odd is no field
  EXPECT_EQ(num.Fields.GetField(0).Kind(), fkDigits);
  EXPECT_FALSE(num.Mandatory());
  EXPECT_EQ(num.Part(), ppOptional);

  const TStaticParameter& fix = Definition("Fix");
  EXPECT_EQ(fix.Caption(), "Fix");
  EXPECT_EQ(fix.Size, 1);
  ASSERT_EQ(fix.Fields.Count(), 3);
  EXPECT_EQ(fix.Fields.GetField(1).Name(), "B");
  EXPECT_EQ(fix.Fields.GetField(1).Kind(), fkBit);
  EXPECT_EQ(fix.Fields.GetField(1).Length(), 1u);
  EXPECT_EQ(fix.Fields.GetField(2).Kind(), fkAppendix);
  EXPECT_EQ(fix.Fields.GetField(2).Bit(), 0);

  const TStaticParameter& odd = Definition("OddField");
  EXPECT_EQ(odd.OddBit, 0);
  ASSERT_EQ(odd.Fields.Count(), 1);
  EXPECT_EQ(odd.Fields.GetField(0).Name(), "ODD");

  const TStaticParameter& missing = Definition("Missing");
  // A [Codes] entry without its file is still counted, but disabled, and falls back to variable
  // kind, size 1, its key as caption and no fields.
  EXPECT_FALSE(missing.Enabled);
  EXPECT_EQ(missing.Kind(), pkVariable);
  EXPECT_EQ(missing.Size, 1);
  EXPECT_EQ(missing.Caption(), "Missing");
  EXPECT_EQ(missing.Fields.Count(), 0);
  EXPECT_TRUE(num.Enabled);

  const TStaticParameter& enums = Definition("Enums");
  const TParamField withOther = enums.Fields.GetField(0);
  const TParamField plain = enums.Fields.GetField(1);
  EXPECT_EQ(withOther.Default(), "Other");
  ASSERT_EQ(plain.Literals().Count(), 3);
  EXPECT_EQ(plain.Literals().GetLiteral(0).Value, 16);
  EXPECT_EQ(plain.Literals().GetLiteral(1).Value, 17);
  EXPECT_EQ(plain.Literals().GetLiteral(2).Text, "B");

  // Defaults take effect in the instances that messages hold.
  TParameterCollection collection;
  // The last argument makes the parameter mandatory, and with Type=FIXED that puts it in the
  // mandatory fixed part.
  TCustomParameter* instance =
      catalogue->Parameters().AddParameterByName(collection, "Enums", true);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->Part(), ppMandatoryFixed);
  // Default texts become values through the literals. The first field has no Default key and takes
  // its literal Other, 255; Default=B gives 1; the third has neither and starts at 0.
  EXPECT_EQ(instance->Fields.GetField(0).GetValue(), 255u);
  EXPECT_EQ(instance->Fields.GetField(1).GetValue(), 1u);
  EXPECT_EQ(instance->Fields.GetField(2).GetValue(), 0u);
  EXPECT_EQ(catalogue->Parameters().AddParameterByName(collection, "enums", true),
            nullptr);  // case counts
  EXPECT_EQ(collection.Count(), 1);
}

TEST_F(Ss7Catalogue, MessagesAndTemplates) {
  // Without a FileName pattern the file name is the bare key, so the definitions below have no
  // extension.
  folder.Write("Parameters.ini", "[Codes]\nFix=1\nVar=2\nOpt=3\n");
  folder.Write("Fix", "[General]\nType=Fixed\n[.V]\nType=Integer\nBit=0\nLength=8\nDefault=7\n");
  folder.Write("Var", "[General]\nType=Variable\nSize=0\n[.Data]\nType=Appendix\n");
  folder.Write("Opt", "[General]\nType=Variable\n[.V]\nType=Integer\nBit=0\nLength=8\nDefault=9\n");
  // One line can name several parameters, split by a semicolon. Codes and positions differ:
  // SWAPPED has code 6 but index 2. FindPacket takes the code and GetPacket the index, so the two
  // must not be mixed up.
  folder.Write("Messages.ini",
               "[Codes]\nFIRST=5\nSECOND=8\nSWAPPED=6\nNOOPT=7\n"
               "[FIRST]\nCaption=First\nF=Fix\nV=Var\nO=Opt; Opt\n"
               "[SECOND]\nF=Fix\n"
               "[SWAPPED]\nF=Var\nV=Fix\nO=Opt\n"
               "[NOOPT]\nV=Var\n");
  Load();
  ASSERT_EQ(catalogue->Packets().Count(), 4);
  const TStaticPacket& first = catalogue->Packets().GetPacket(0);
  EXPECT_EQ(first.Caption, "First");
  EXPECT_EQ(first.Index, 0);
  EXPECT_EQ(first.Parameters.Count(), 4);  // Opt twice
  EXPECT_EQ(catalogue->Packets().GetPacket(1).Caption, "SECOND");

  // The result is a separate message and not the template, so the cast to TStaticPacket gives
  // null. Its description is the name FIRST, not the caption First.
  const auto copy = catalogue->Packets().FindPacket(5);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDescription(), "FIRST");
  EXPECT_EQ(dynamic_cast<TStaticPacket*>(copy.get()), nullptr);
  EXPECT_EQ(catalogue->Packets().FindPacket(9), nullptr);

  // FIXED listed under V still sits in the fixed part, VARIABLE under F in the variable part.
  const auto swapped = catalogue->Packets().FindPacket(6);
  EXPECT_EQ(swapped->Parameters.FixedPart.Count(), 1);
  EXPECT_EQ(swapped->Parameters.FixedPart.GetItem(0).Name(), "Fix");
  EXPECT_EQ(swapped->Parameters.VariablePart.GetItem(0).Name(), "Var");

  // Decoding through the factory: CIC 0x0102, type 6, fixed 0x42, pointers, Var = 01 02,
  // optional Opt = 0x55.
  const auto frame = Octets("85 01 80 00 80 02 01 06 42 02 04 02 01 02 03 01 55 00");
  TByteStream stream(frame);
  const auto packet = CreateL4Packet(stream, catalogue->Packets());
  const auto* isup = dynamic_cast<const TCustomIsupPacket*>(packet.get());
  ASSERT_NE(isup, nullptr);
  EXPECT_EQ(isup->CIC, 0x0102);
  // Parameters are numbered as [SWAPPED] lists them, so Var is index 0 although its octets follow
  // those of Fix in the frame.
  EXPECT_EQ(isup->Parameters.GetParameter(0).Fields.GetField(0).GetText(), "01 02");  // Var
  EXPECT_EQ(isup->Parameters.GetParameter(1).Fields.GetField(0).GetValue(), 0x42u);   // Fix
  EXPECT_EQ(isup->Parameters.GetParameter(2).Fields.GetField(0).GetValue(), 0x55u);
  // capture-sim's encoder writes the same message.
  sim::TBytes encoded = {sim::Sio(sim::kNetworkNational, sim::kServiceIsup)};
  for (const sim::TBytes& part :
       {sim::RoutingLabel(1, 2, 8),
        sim::IsupMessage(0x0102, 6, {0x42}, {{0x01, 0x02}}, {{{0x03, {0x55}}}})})
    encoded.insert(encoded.end(), part.begin(), part.end());
  EXPECT_EQ(encoded, frame);

  // The template itself is never decoded into.
  EXPECT_EQ(
      catalogue->Packets().GetPacket(2).Parameters.GetParameter(2).Fields.GetField(0).GetValue(),
      9u);
  EXPECT_EQ(catalogue->Packets().GetPacket(2).CIC, 0);

  // A message without O entries reads no optional part pointer.
  const auto noOpt = Octets("85 01 80 00 80 00 00 07 01");
  TByteStream noOptStream(noOpt);
  EXPECT_NO_THROW(CreateL4Packet(noOptStream, catalogue->Packets()));
}

// Decoded messages share their template's descriptions: changing one side leaves the other
// alone, and a message stays whole after the catalogue is gone.
TEST_F(Ss7Catalogue, MessagesOutliveTheirTemplates) {
  folder.Write("Parameters.ini", "[Codes]\nOpt=3\n");
  folder.Write("Opt",
               "[General]\nCaption=Optional\n[.V]\nType=Integer\nBit=0\nLength=8\nDefault=9\n");
  folder.Write("Messages.ini", "[Codes]\nM=1\n[M]\nO=Opt\n");
  Load();
  // The template, first and second all rest on the same description of Opt, so the rename made
  // through first must reach neither of the others.
  auto first = catalogue->Packets().FindPacket(1);
  auto second = std::make_unique<TCustomIsupPacket>();
  second->Assign(*first);
  first->Parameters.GetParameter(0).Fields.GetField(0).SetName("Changed");
  EXPECT_EQ(second->Parameters.GetParameter(0).Fields.GetField(0).Name(), "V");
  EXPECT_EQ(catalogue->Packets().GetPacket(0).Parameters.GetParameter(0).Fields.GetField(0).Name(),
            "V");

  catalogue.reset();
  // Refers into second, so its last use has to come before second.reset().
  const TCustomParameter& opt = second->Parameters.GetParameter(0);
  EXPECT_EQ(opt.Name(), "Opt");
  EXPECT_EQ(opt.Caption(), "Optional");
  EXPECT_EQ(opt.Fields.GetField(0).GetValue(), 9u);
  TCustomParameter single(false, 0);
  single.Assign(opt);  // a lone copy owns what it shows
  second.reset();
  first.reset();
  EXPECT_EQ(single.Fields.GetField(0).Name(), "V");
  EXPECT_EQ(single.Caption(), "Optional");
}

TEST_F(Ss7Catalogue, FileNamePatternWithSubfolder) {
  // The ini text holds a single backslash while the file is written with a forward slash, so the
  // loader has to accept the backslash as a folder separator.
  folder.Write("Parameters.ini", "[General]\nFileName=Params\\%s.ini\n[Codes]\nP=1\n");
  folder.Write("Params/P.ini", "[General]\nCaption=In a subfolder\n");
  Load();
  EXPECT_EQ(Definition("P").Caption(), "In a subfolder");
  EXPECT_TRUE(Definition("P").Enabled);
}

TEST_F(Ss7Catalogue, LevelTwoTables) {
  // InService=x is no number and quietly falls back to 5, and without an [OutMSU] section that
  // code stays 2. A bad code in [In], by contrast, stops the load.
  folder.Write("L2-L3.ini",
               "[SetConnection]\nL2Start=0x14\nInService=x\n[In]\n1=A(3)\n$02=B[4]\n3=C{5}\n4="
               "Plain\n5=D(x)\n"
               "[Out]\n0x10=E(1)\n[InMSU]\nCode=7\n");
  Load();
  EXPECT_EQ(catalogue->Level2().L2StartCode, 0x14);
  EXPECT_EQ(catalogue->Level2().InServiceCode, 5);
  EXPECT_EQ(catalogue->Level2().InMSUCode, 7);
  EXPECT_EQ(catalogue->Level2().OutMSUCode, 2);
  ASSERT_EQ(catalogue->Level2().RegMessagesIn.size(), 5u);
  // The number may stand in round, square or curly brackets, which are cut from the name. Without
  // brackets it is 0, and so it is for D(x), whose bracket text is no number.
  const std::pair<const char*, int> expected[] = {
      {"A", 3}, {"B", 4}, {"C", 5}, {"Plain", 0}, {"D", 0}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(catalogue->Level2().RegMessagesIn[i].Name, expected[i].first);
    EXPECT_EQ(catalogue->Level2().RegMessagesIn[i].Number, expected[i].second);
  }
  EXPECT_EQ(catalogue->Level2().RegMessagesIn[1].Code, 2);
  ASSERT_EQ(catalogue->Level2().RegMessagesOut.size(), 1u);
  EXPECT_EQ(catalogue->Level2().RegMessagesOut[0].Code, 0x10);
}

TEST_F(Ss7Catalogue, EmptyFolderLoadsWithDefaults) {
  Load();
  EXPECT_EQ(catalogue->Parameters().Count(), 0);
  EXPECT_EQ(catalogue->Packets().Count(), 0);
  EXPECT_EQ(catalogue->Level2().L2StartCode, 4);
  EXPECT_EQ(catalogue->Level2().InServiceCode, 5);
  EXPECT_EQ(catalogue->Level2().InMSUCode, 2);
  EXPECT_EQ(catalogue->Level2().OutMSUCode, 2);
  EXPECT_TRUE(catalogue->Level2().RegMessagesIn.empty());
}

TEST_F(Ss7Catalogue, ErrorsStopTheLoad) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* message;  // part of the error text
  };
  // A negative Bit counts as missing. Without Type=Number, [.ODD] is an ordinary field and needs a
  // Bit. Numbers must convert in full: 1x and 12x are refused although they begin with digits.
  // FileName takes one %s, so %d or a second %s is refused.
  const Case cases[] = {
      {"BitMissing",
       {{"Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=1\n"},
        {"P.ini", "[.F]\nType=Integer\n"}},
       "Bit number missing (\""},
      {"BitNegative",
       {{"Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=1\n"},
        {"P.ini", "[.F]\nBit=-2\n"}},
       "Bit number missing (\""},
      {"OddSectionOutsideNumber",
       {{"Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=1\n"},
        {"P.ini", "[.ODD]\nLength=1\n"}},
       "Bit number missing (\""},
      {"ParameterCode",
       {{"Parameters.ini", "[Codes]\nP=one\n"}},
       "'one' is not a valid integer value"},
      {"MessageCode",
       {{"Messages.ini", "[Codes]\nM=1x\n"}},
       "[Codes] M=1x: not a code from 0 to 255"},
      {"Pattern",
       {{"Parameters.ini", "[General]\nFileName=%d.ini\n[Codes]\nP=1\n"}},
       "Format '%d.ini' invalid"},
      {"TwoPlaceholders",
       {{"Parameters.ini", "[General]\nFileName=%s/%s.ini\n[Codes]\nP=1\n"}},
       "Format '%s/%s.ini'"},
      {"IntegerDefault",
       {{"Parameters.ini", "[Codes]\nP=1\n"},
        {"P", "[.F]\nType=Integer\nBit=0\nDefault=abc\n"},
        {"Messages.ini", "[Codes]\nM=1\n[M]\nO=P\n"}},
       "[.F] Default=abc: not an integer"},
      {"DigitsDefault",
       {{"Parameters.ini", "[Codes]\nP=1\n"},
        {"P", "[General]\nType=Number\n[.D]\nType=Digits\nDefault=12x\n"},
        {"Messages.ini", "[Codes]\nM=1\n[M]\nF=P\n"}},
       "[.D] Default=12x: not hexadecimal digits"},
      {"LevelTwoCode", {{"L2-L3.ini", "[In]\nx=A(1)\n"}}, "Invalid message code (x=A(1)) in file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case keeps the files of one case out of the next load.
    TempFolder caseFolder;
    for (const auto& [file, text] : c.files) caseFolder.Write(file, text);
    std::string error = "(no error)";
    try {
      const Catalogue loaded(caseFolder.Dir());
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Looks for a part of the text because some messages also hold the path of the temporary
    // folder.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  TempFolder l2;
  l2.Write("L2-L3.ini", "[In]\nx=A(1)\n");
  try {
    const Catalogue loaded(l2.Dir());
    ADD_FAILURE();
  } catch (const EStaticPacketLoadError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Invalid message code (x=A(1)) in file " + l2.Dir() + "L2-L3.ini.");
  }
  // A default that does not convert is refused even while no message lists the parameter.
  TempFolder unused;
  unused.Write("Parameters.ini", "[Codes]\nP=1\n");
  unused.Write("P", "[.F]\nType=Integer\nBit=0\nDefault=abc\n");
  EXPECT_THROW(Catalogue{unused.Dir()}, model::ECatalogueLint);
}

TEST_F(Ss7Catalogue, BitMissingNamesFileAndField) {
  folder.Write("Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=1\n");
  folder.Write("P.ini", "[.Field]\nType=Enum\n");
  // The text gives the quoted file path, then the section name without its leading dot.
  EXPECT_EQ(LoadError(), "Bit number missing (\"" + folder.Dir() + "P.ini\": Field)");
}

}  // namespace
}  // namespace tracer::ss7
