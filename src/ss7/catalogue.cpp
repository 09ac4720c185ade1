/*
 * Loads the catalogue in a fixed order: parameter definitions, a lint check of the directory,
 * message templates built on those parameters, and last the level-2 tables. An exception at any
 * step leaves the constructor, so no half-loaded Catalogue exists.
 */
#include "ss7/catalogue.h"

#include "common/int_conv.h"
#include "common/words.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"

namespace tracer::ss7 {

// ---- templates -------------------------------------------------------------------------------

TStaticPackets::TStaticPackets(const std::string& messagesPath, const TStaticParameters& parameters)
    : BasicStaticPackets(messagesPath, kMessageLists, parameters) {}

// ---- level-2 tables and the whole catalogue --------------------------------------------------

namespace {

// Each key is a message code, and its value is split at brackets into a name and a number; a
// second word that is not a number gives 0. Entries are appended in the order the section yields
// them, and repeated codes are not merged.
TRegMessagesL2 ReadRegMessages(const TIniFile& ini, std::string_view section) {
  static const CharSet kBrackets = MakeCharSet("()[]{}");
  TRegMessagesL2 table;
  for (const auto& [key, value] : ini.ReadSectionValues(section)) {
    int32_t code = 0;
    if (!TryStrToInt(key, code)) {
      throw EStaticPacketLoadError("Invalid message code (" + key + "=" + value + ") in file " +
                                   ini.FileName() + ".");
    }
    TRegMessageL2 message;
    message.Code = static_cast<uint8_t>(code);
    message.Name = GetWord(1, value, kBrackets);
    message.Number = static_cast<uint8_t>(StrToIntDef(GetWord(2, value, kBrackets), 0));
    table.push_back(std::move(message));
  }
  return table;
}

TLevel2Tables ReadLevel2Tables(const std::string& path) {
  const TIniFile ini(path);
  TLevel2Tables tables;
  // The fallback values 4, 5, 2 and 2 repeat the initial values in TLevel2Tables; change both
  // together.
  tables.L2StartCode = static_cast<uint8_t>(ini.ReadInteger("SetConnection", "L2Start", 4));
  tables.InServiceCode = static_cast<uint8_t>(ini.ReadInteger("SetConnection", "InService", 5));
  tables.RegMessagesIn = ReadRegMessages(ini, "In");
  tables.RegMessagesOut = ReadRegMessages(ini, "Out");
  tables.InMSUCode = static_cast<uint8_t>(ini.ReadInteger("InMSU", "Code", 2));
  tables.OutMSUCode = static_cast<uint8_t>(ini.ReadInteger("OutMSU", "Code", 2));
  return tables;
}

}  // namespace

Catalogue::Catalogue(std::string_view directory) {
  const std::string dir(directory);
  parameters_ =
      std::make_unique<TStaticParameters>(dir + "Parameters.ini", model::CaptionSource::Name);
  // Before any template holds a value: a catalogue with lint errors is refused as a whole.
  model::RequireCleanCatalogue(dir, kSs7Flavour);
  // Needs parameters_ to be filled already, since the templates take their parameters from it.
  // parameters_ is also declared first, so it is destroyed after packets_.
  packets_ = std::make_unique<TStaticPackets>(dir + "Messages.ini", *parameters_);
  level2_ = ReadLevel2Tables(dir + "L2-L3.ini");
}

}  // namespace tracer::ss7
