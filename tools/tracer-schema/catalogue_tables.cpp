// Message tables of the loaded catalogues.
#include "catalogue_tables.h"

#include <algorithm>

#include "isdn/catalogue.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"
#include "ss7/catalogue.h"

namespace tracer::schema {

namespace {

// The largest length a single length octet can state.
constexpr int kMaxValueOctets = 255;

// Path of a parameter's definition file, as the loader builds it.
class DefinitionFiles {
 public:
  explicit DefinitionFiles(const std::string& directory) : directory_(directory) {
    // Without a FileName entry the pattern is "%s", which makes the parameter name itself the file
    // name.
    pattern_ = TIniFile(directory + "Parameters.ini").ReadString("General", "FileName", "%s");
  }
  std::string For(const std::string& name) const {
    std::string path = pattern_;
    // Just the first "%s" is replaced; a pattern without one gives the same path for every
    // parameter.
    const size_t at = path.find("%s");
    if (at != std::string::npos) path.replace(at, 2, name);
    return NativePath(directory_ + path);
  }

 private:
  std::string directory_;
  std::string pattern_;
};

// A template because SS7 and ISDN packets are separate types that are read through the same calls.
template <class Packet>
MessageTable Describe(const Packet& packet, CatalogueKind kind, const std::string& messages_file,
                      const DefinitionFiles& files) {
  MessageTable table{packet.Name, kind, messages_file, {}};
  for (int p = 0; p < packet.Parameters.Count(); ++p) {
    const auto& parameter = packet.Parameters.GetParameter(p);
    // Where octets of a group are left out, the digits or appendix start earlier: room for all.
    const int size = parameter.Octets().empty() ? std::max(0, parameter.Size) : 0;
    // With a length octet and Size 3, 255 - 3 = 252 octets remain, so a DIGITS column gets 504
    // characters. Without a length octet, Size 3 leaves 3 - 3 = 0, or all 3 when Octets() is not
    // empty, because size is then 0.
    const int octets = parameter.HasLengthOctet() ? std::max(0, kMaxValueOctets - size)
                                                  : std::max(0, (parameter.Size & 0xFF) - size);
    for (int f = 0; f < parameter.Fields.Count(); ++f) {
      const auto field = parameter.Fields.GetField(f);
      if (!field.Enabled()) continue;
      const int text = TextLength(field.Kind(), octets);
      if (text < 0) continue;  // not written by the record builders
      // Kinds 0 to 2 are those for which TextLength gives 0. They become SmallInt with length 0,
      // while a text column has at least length 1 even if no octets remain.
      const bool number = field.Kind() <= 2;
      table.fields.push_back({parameter.Name() + "__" + field.Name(),
                              number ? ColumnType::SmallInt : ColumnType::VarChar,
                              number ? 0 : std::max(1, text), files.For(parameter.Name())});
    }
  }
  return table;
}

}  // namespace

// The result has three meanings for Describe: -1 drops the field, 0 stands for a number or an
// empty text, and more is a column length.
int TextLength(int kind, int octets) {
  switch (kind) {
    case 0:  // INTEGER
    case 1:  // ENUM
    case 2:  // BIT
      return 0;
    case 3:  // APPENDIX: "01 A2"
      // Three octets give "01 A2 FF", 3 * 3 - 1 = 8 characters. Zero octets need their own case,
      // as the formula would give -1 and the field would be dropped.
      return octets > 0 ? 3 * octets - 1 : 0;
    case 4:  // DIGITS: two per octet
      return 2 * octets;
    case 5:  // ASCII: one per octet
      return octets;
    default:
      return -1;
  }
}

// File names are appended to the directory as it stands, so the closing '/' must be there. Tables
// follow the packet order of the catalogue.
std::vector<MessageTable> Ss7Tables(const std::string& directory) {
  const ss7::Catalogue catalogue(directory);
  const DefinitionFiles files(directory);
  const std::string messages = NativePath(directory + "Messages.ini");
  std::vector<MessageTable> tables;
  for (int i = 0; i < catalogue.Packets().Count(); ++i)
    tables.push_back(
        Describe(catalogue.Packets().GetPacket(i), CatalogueKind::SS7, messages, files));
  return tables;
}

}  // namespace tracer::schema

namespace tracer::schema {

std::vector<MessageTable> IsdnTables(const std::string& directory) {
  const isdn::Catalogue catalogue(directory);
  const DefinitionFiles files(directory);
  const std::string messages = NativePath(directory + "Messages.ini");
  std::vector<MessageTable> tables;
  for (int i = 0; i < catalogue.Packets().Count(); ++i)
    tables.push_back(
        Describe(catalogue.Packets().GetPacket(i), CatalogueKind::ISDN, messages, files));
  return tables;
}

}  // namespace tracer::schema
