// The shipped SS7 catalogue: it loads, its record line names make distinct column names of at
// most 30 characters in every message, and the names that other tools rely on are there.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/field_name.h"
#include "ss7/catalogue.h"

namespace tracer::ss7 {
namespace {

// Checks the catalogue in the source tree, loaded once and shared by both tests. The first walks
// the messages and collects column names in a map that starts with these fixed lines, so a
// parameter field cannot take one of their columns unnoticed. The second looks parameters up by
// name and checks that certain fields exist.
const char* const kFixedLines[] = {
    "ControllerID", "LocalTime", "SignalType", "SystemType", "Milliseconds", "Direction", "Channel",
    "OPC",          "DPC",       "SLS_SLC",    "CIC",        "Descr",        "Descr2",    "Descr3"};

class ShippedCatalogue : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The tests share the one object, so a test that
  // changed it would affect the other.
  static void SetUpTestSuite() {
    catalogue_ = std::make_unique<Catalogue>(TRACER_SOURCE_DIR "/CFG/SS7/");
  }
  static void TearDownTestSuite() { catalogue_.reset(); }
  static std::unique_ptr<Catalogue> catalogue_;
};
std::unique_ptr<Catalogue> ShippedCatalogue::catalogue_;

TEST_F(ShippedCatalogue, ColumnNamesAreShortAndDistinctInEveryMessage) {
  // Without this an empty catalogue would pass, since the loops below would check nothing.
  ASSERT_GT(catalogue_->Packets().Count(), 0);
  for (int m = 0; m < catalogue_->Packets().Count(); ++m) {
    const TStaticPacket& message = catalogue_->Packets().GetPacket(m);
    std::map<std::string, std::string> columns;  // column name -> line name
    for (const char* line : kFixedLines) columns.emplace(MakeFieldName(line), line);
    for (const TCustomParameter& param : message.Parameters) {
      EXPECT_TRUE(param.Enabled) << message.Name << ": no definition file for " << param.Name();
      for (int f = 0; f < param.Fields.Count(); ++f) {
        // For example CalledPartyNumber and NAI give CalledPartyNumber__NAI, 22 characters.
        const std::string line = param.Name() + "__" + param.Fields.GetField(f).Name();
        EXPECT_LE(line.size(), kMaxFieldNameLength) << message.Name << ": " << line;
        // On a clash emplace keeps the earlier entry, so it->second names the line that already
        // holds the column.
        const auto [it, added] = columns.emplace(MakeFieldName(line), line);
        EXPECT_TRUE(added) << message.Name << ": " << line << " and " << it->second
                           << " share a column";
      }
    }
  }
}

TEST_F(ShippedCatalogue, PinnedNames) {
  const std::map<std::string, std::vector<std::string>> pinned = {
      {"CalledPartyNumber", {"NAI", "INN", "NPI", "Digits"}},
      {"CallingPartyNumber", {"NAI", "NI", "NPI", "APRI", "Screening", "Digits"}},
      {"CauseIndicators", {"Location", "CodingStd", "CauseValue"}},
  };
  for (const auto& [name, fields] : pinned) {
    TParameterCollection collection;
    const TCustomParameter* param =
        catalogue_->Parameters().AddParameterByName(collection, name, false);
    // Stops the test before a null pointer is used; a missing field below is only recorded, and
    // further fields are allowed.
    ASSERT_NE(param, nullptr) << name;
    std::set<std::string> present;
    for (int f = 0; f < param->Fields.Count(); ++f)
      present.insert(param->Fields.GetField(f).Name());
    for (const std::string& field : fields)
      EXPECT_TRUE(present.count(field)) << name << "__" << field;
  }
}

}  // namespace
}  // namespace tracer::ss7
