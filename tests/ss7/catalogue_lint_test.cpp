// The catalogue lint: small catalogues with one problem each give that finding; the loaders
// refuse errors before building templates; the shipped catalogues are clean and share one Q.850
// cause table.
#include "model/catalogue_lint.h"

#include <gtest/gtest.h>

#include <map>

#include "isdn/catalogue.h"
#include "ss7/catalogue.h"
#include "test_helpers.h"

namespace tracer::model {
namespace {

using testing::TempFolder;

// %s stands for the parameter name, so P with code 1 is defined in P.ini. Together with kMessages,
// where message M has P as an optional parameter, this is a catalogue without findings, to which a
// case adds its fault.
const char* const kParameters = "[General]\nFileName=%s.ini\n[Codes]\nP=1\n";
const char* const kMessages = "[Codes]\nM=1\n[M]\nO=P\n";

// The findings, formatted, with the catalogue directory left out of every path.
std::vector<std::string> Lint(const TempFolder& folder, const CatalogueFlavour& flavour) {
  std::vector<std::string> lines;
  // The order of the findings is kept, since the tests compare whole lists.
  for (const Finding& f : LintCatalogue(folder.Dir(), flavour)) {
    std::string line = FormatFinding(f);
    // A line can name more than one file. The search starts again from the front after each cut
    // and ends because the line gets shorter. Dir() ends in a separator, so the bare file name
    // remains.
    for (size_t at = line.find(folder.Dir()); at != std::string::npos; at = line.find(folder.Dir()))
      line.erase(at, folder.Dir().size());
    lines.push_back(line);
  }
  return lines;
}

TEST(CatalogueLint, OneProblemOneFinding) {
  struct Case {
    const char* name;
    // Files given here replace the default of the same name or come in addition, as Q.ini does.
    std::map<std::string, std::string>
        files;  // over Parameters.ini, Messages.ini and an empty P.ini
    // The complete expected list: a finding too many, such as a second one caused by the same
    // fault, fails the case. Empty means clean.
    std::vector<std::string> findings;
    // Chooses the flavour. The same P.ini with Type=Ascii gives an error with false and no finding
    // with true.
    bool isdn = false;
  };
  // Bits are numbered from 0 through the octets, eight to each. 255 octets end at bit 2039; Bit=6
  // Length=4 reaches bit 9, past the border at 8; Bit=16 is in a third octet where Octets lists
  // two; Bit=3 still lies in a field of bits 0 to 3; and Length=2 holds values up to 3, so literal
  // 4 cannot be shown.
  const Case cases[] = {
      {"clean",
       {{"P.ini",
         "[General]\nType=Number\nSize=1\n[.ODD]\nBit=7\n[.NAI]\nType=Enum\nBit=0\nLength=7\n"
         "1=subscriber\n[.Digits]\nType=Digits\n"}},
       {}},
      {"unknown field type",
       {{"P.ini", "[.F]\nType=Strng\n"}},
       {"error: P.ini: [.F] Type=Strng: no field type (Bit, Integer, Enum, Digits, Appendix); the "
        "field would "
        "be left out"}},
      {"ASCII outside ISDN",
       {{"P.ini", "[.T]\nType=Ascii\n"}},
       {"error: P.ini: [.T] Type=Ascii: no field type (Bit, Integer, Enum, Digits, Appendix); the "
        "field would "
        "be left out"}},
      {"ASCII in ISDN", {{"P.ini", "[.T]\nType=Ascii\n"}}, {}, true},
      {"unknown parameter type",
       {{"P.ini", "[General]\nType=Fixd\n"}},
       {"error: P.ini: [General] Type=Fixd: no parameter type (Fixed, Variable, Number)"}},
      {"huge size",
       {{"P.ini", "[General]\nType=Variable\nSize=2000000000\n"}},
       {"error: P.ini: [General] Size=2000000000: not a size in octets from 0 to 255"}},
      {"bit out of range",
       {{"P.ini", "[General]\nSize=255\n[.F]\nType=Integer\nBit=5000\n"}},
       {"error: P.ini: [.F] Bit=5000: not a bit number from 0 to 2039"}},
      {"bit missing", {{"P.ini", "[.F]\nType=Enum\n"}}, {"error: P.ini: [.F]: Bit missing"}},
      {"length out of range",
       {{"P.ini", "[.F]\nType=Integer\nBit=0\nLength=9\n"}},
       {"error: P.ini: [.F] Length=9: not a width in bits from 1 to 8"}},
      {"field across an octet boundary",
       {{"P.ini", "[General]\nSize=2\n[.F]\nType=Integer\nBit=6\nLength=4\n"}},
       {"error: P.ini: [.F] Bit=6 Length=4: runs into the next octet (a field reads one octet)"}},
      {"field beyond a fixed size",
       {{"P.ini", "[General]\nType=Fixed\nSize=1\n[.F]\nType=Integer\nBit=8\nLength=8\n"}},
       {"error: P.ini: [.F] Bit=8 Length=8: beyond the Size=1 octets of a Fixed parameter"}},
      {"field beyond the listed octets",
       {{"P.ini", "[General]\nOctets=3, 3a\n[.F]\nType=Integer\nBit=16\nLength=7\n"}},
       {"error: P.ini: [.F] Bit=16 Length=7: beyond the 2 octets that Octets lists"}},
      {"field over the digits",
       {{"P.ini",
         "[General]\nType=Number\nSize=1\n[.F]\nType=Bit\nBit=8\n[.Digits]\nType=Digits\n"}},
       {"warning: P.ini: [.F] Bit=8 Length=1: beyond the Size=1 leading octets: it reads an octet "
        "of the "
        "digits or appendix"}},
      {"octet condition on an unknown field",
       {{"P.ini", "[General]\nOctets=3, 4 if Rate=1\n[.F]\nType=Integer\nBit=0\nLength=7\n"}},
       {"error: P.ini: [General] Octets: octet 4 depends on Rate, which is no INTEGER, ENUM or BIT "
        "field of "
        "that octet or one before it"}},
      {"overlapping fields",
       {{"P.ini", "[.A]\nType=Integer\nBit=0\nLength=4\n[.B]\nType=Integer\nBit=3\nLength=2\n"}},
       {"warning: P.ini: [.B] Bit=3 Length=2: overlaps [.A] (Bit=0 Length=4)"}},
      {"literal beyond the width",
       {{"P.ini", "[.E]\nType=Enum\nBit=0\nLength=2\n3=three\n4=four\n"}},
       {"warning: P.ini: [.E]: literal 4=four is beyond the field's width (Length=2) and never "
        "shown"}},
      {"shared literals missing",
       {{"P.ini", "[.E]\nType=Enum\nBit=0\nLength=7\nLiterals=../Causes.ini\n"}},
       {"error: P.ini: [.E] Literals=../Causes.ini: no [Literals] section in ../Causes.ini"}},
      {"key nothing reads",
       {{"P.ini", "[.F]\nType=Integer\nBit=0\nLenght=3\n"}},
       {"warning: P.ini: [.F] Lenght=3: not read for a field of type Integer"}},
      {"default that does not convert",
       {{"P.ini", "[.F]\nType=Integer\nBit=0\nDefault=one\n"}},
       {"error: P.ini: [.F] Default=one: not an integer"}},
      {"keyword spelled another way",
       {{"P.ini", "[General]\nType=VARIABLE\n[.F]\nType=integer\nBit=0\n"}},
       {"warning: P.ini: Type words spelled VARIABLE, integer; the catalogues spell them Variable, "
        "Integer"}},
      {"parameter code beyond 8 bits",
       {{"Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=0x101\n"}},
       {"error: Parameters.ini: [Codes] P=0x101: not a code from 0 to 255"}},
      {"definition file missing",
       {{"Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=1\nQ=2\n"}},
       {"warning: Parameters.ini: [Codes] Q=2: no definition file Q.ini; the parameter has no "
        "fields"}},
      {"message type code twice",
       {{"Messages.ini", "[Codes]\nM=1\nN=0x01\n"}},
       {"error: Messages.ini: [Codes] N=0x01: the same message type as M, which is decoded "
        "instead"}},
      {"list names an unknown parameter",
       {{"Messages.ini", "[Codes]\nM=1\n[M]\nF=P\nO=Px\n"}},
       {"error: Messages.ini: [M] O: names Px, which Parameters.ini does not define"}},
      {"one code for two optional parameters",
       {{"Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=1\nQ=1\n"},
        {"Q.ini", ""},
        {"Messages.ini", "[Codes]\nM=1\nN=2\n[M]\nO=P, Q\n[N]\nF=P\nO=Q\n"}},
       {"warning: Parameters.ini: [Codes] Q=1: the same code as P",
        "error: Messages.ini: [M] O: Q has the code 0x01 of P, which is found instead"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no Q.ini or changed file of an earlier one remains.
    TempFolder folder;
    std::map<std::string, std::string> files = {
        {"Parameters.ini", kParameters}, {"Messages.ini", kMessages}, {"P.ini", ""}};
    // The overrides go into the map before anything is written, so each file is written once.
    for (const auto& [file, text] : c.files) files[file] = text;
    for (const auto& [file, text] : files) folder.Write(file, text);
    EXPECT_EQ(Lint(folder, c.isdn ? isdn::kIsdnFlavour : ss7::kSs7Flavour), c.findings);
  }
}

TEST(CatalogueLint, LoadersRefuseErrorsBeforeBuildingTemplates) {
  TempFolder folder;
  folder.Write("Parameters.ini", kParameters);
  folder.Write("Messages.ini", kMessages);
  // Before the lint this template took 2 GB and every decode copied it.
  folder.Write("P.ini", "[General]\nType=Fixed\nSize=2000000000\n[.F]\nType=Strng\n");
  try {
    const ss7::Catalogue catalogue(folder.Dir());
    ADD_FAILURE() << "loaded";
  } catch (const ECatalogueLint& e) {
    // Both faults are in one message with their count: the loader collects the errors before it
    // throws instead of stopping at the first.
    EXPECT_EQ(std::string(e.what()),
              "The catalogue " + folder.Dir() + " has 2 error(s):\nerror: " + folder.Dir() +
                  "P.ini: [General] Size=2000000000: not a size in octets from 0 to 255\nerror: " +
                  folder.Dir() +
                  "P.ini: [.F] Type=Strng: no field type (Bit, Integer, Enum, Digits, Appendix); "
                  "the field would "
                  "be left out");
  }

  // The same folder read as ISDN. Neither fault depends on the flavour, so this shows that this
  // loader runs the lint as well.
  EXPECT_THROW(isdn::Catalogue{folder.Dir()}, ECatalogueLint);

  // Warnings alone do not stop the load.
  folder.Write("P.ini", "[General]\nType=FIXED\n[.E]\nType=Enum\nBit=0\nLength=1\n2=two\n");
  // Two warnings here: the spelling FIXED, and literal 2, which one bit cannot hold.
  EXPECT_NO_THROW(ss7::Catalogue{folder.Dir()});
}

TEST(CatalogueLint, ShippedCataloguesAreCleanAndShareTheCauseTable) {
  // The temporary folder lives to the end of the full expression, so it exists while Lint reads
  // it.
  EXPECT_EQ(Lint(TempFolder(), ss7::kSs7Flavour).size(),
            0u);  // an empty folder is an empty catalogue
  for (const auto& [dir, flavour] :
       {std::pair{std::string(TRACER_SOURCE_DIR "/CFG/SS7/"), ss7::kSs7Flavour},
        std::pair{std::string(TRACER_SOURCE_DIR "/CFG/ISDN/"), isdn::kIsdnFlavour}}) {
    // Warnings fail the test here as well, though a loader would accept them.
    for (const Finding& f : LintCatalogue(dir, flavour)) ADD_FAILURE() << FormatFinding(f);
  }

  const ss7::Catalogue ss7Catalogue(TRACER_SOURCE_DIR "/CFG/SS7/");
  const isdn::Catalogue isdnCatalogue(TRACER_SOURCE_DIR "/CFG/ISDN/");
  // The collections take the parameters and stay in scope as long as the pointers are used.
  ss7::TParameterCollection ss7Params;
  isdn::TParameterCollection isdnParams;
  const auto* isup =
      ss7Catalogue.Parameters().AddParameterByName(ss7Params, "CauseIndicators", false);
  const auto* q931 = isdnCatalogue.Parameters().AddParameterByName(isdnParams, "Cause", false);
  // Must stop here, as both pointers are dereferenced below.
  ASSERT_NE(isup, nullptr);
  ASSERT_NE(q931, nullptr);
  // Generic, so that it takes a parameter of either namespace. It finds the field by name, and its
  // deduced return type gives a copy of the literals, not a reference into the parameter.
  auto causes = [](const auto& parameter) {
    for (int f = 0; f < parameter.Fields.Count(); ++f) {
      if (parameter.Fields.GetField(f).Name() == "CauseValue")
        return parameter.Fields.GetField(f).Literals();
    }
    return TEnumLiterals();
  };
  const TEnumLiterals isupCauses = causes(*isup);
  const TEnumLiterals q931Causes = causes(*q931);
  // If CauseValue is not found the lambda returns an empty table. Two empty tables would agree in
  // the loop below, so the size is checked first.
  EXPECT_GT(isupCauses.Count(), 50);
  // A fixed entry, because the comparison below would also pass for two tables that are wrong in
  // the same way.
  EXPECT_EQ(isupCauses.ValueToText(24), "Call rejected due to feature at the destination");
  // Stops on unequal counts, because the loop indexes both tables up to the count of one.
  ASSERT_EQ(isupCauses.Count(), q931Causes.Count());
  for (int i = 0; i < isupCauses.Count(); ++i) {
    // Compared by position, so the order must agree too.
    EXPECT_EQ(isupCauses.GetLiteral(i).Value, q931Causes.GetLiteral(i).Value);
    EXPECT_EQ(isupCauses.GetLiteral(i).Text, q931Causes.GetLiteral(i).Text);
  }
}

}  // namespace
}  // namespace tracer::model
