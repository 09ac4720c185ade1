#include "ss7/catalogue.h"

#include "common/int_conv.h"
#include "common/words.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"

namespace tracer::ss7 {

std::unique_ptr<TStaticParameters> StaticParameters;
std::unique_ptr<TStaticPackets> StaticPackets;
TRegMessagesL2 RegMessagesIn;
TRegMessagesL2 RegMessagesOut;
uint8_t L2StartCode = 4;
uint8_t InServiceCode = 5;
uint8_t InMSUCode = 2;
uint8_t OutMSUCode = 2;

// ---- templates -------------------------------------------------------------------------------

TStaticPackets::TStaticPackets(const std::string& messagesPath)
    : BasicStaticPackets(messagesPath, kMessageLists, *StaticParameters) {}

// ---- level-2 tables and the whole catalogue --------------------------------------------------

namespace {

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

void LoadLevel2Tables(const std::string& path) {
  const TIniFile ini(path);
  L2StartCode = static_cast<uint8_t>(ini.ReadInteger("SetConnection", "L2Start", 4));
  InServiceCode = static_cast<uint8_t>(ini.ReadInteger("SetConnection", "InService", 5));
  RegMessagesIn = ReadRegMessages(ini, "In");
  RegMessagesOut = ReadRegMessages(ini, "Out");
  InMSUCode = static_cast<uint8_t>(ini.ReadInteger("InMSU", "Code", 2));
  OutMSUCode = static_cast<uint8_t>(ini.ReadInteger("OutMSU", "Code", 2));
}

}  // namespace

void LoadSS7Catalogue(std::string_view directory) {
  const std::string dir(directory);
  try {
    StaticParameters =
        std::make_unique<TStaticParameters>(dir + "Parameters.ini", model::CaptionSource::Name);
    // Before any template holds a value: a catalogue with lint errors is refused as a whole.
    model::RequireCleanCatalogue(dir, kSs7Flavour);
    StaticPackets = std::make_unique<TStaticPackets>(dir + "Messages.ini");
    LoadLevel2Tables(dir + "L2-L3.ini");
  } catch (...) {
    FreeSS7Catalogue();
    throw;
  }
}

void FreeSS7Catalogue() {
  StaticPackets.reset();
  StaticParameters.reset();
  RegMessagesIn.clear();
  RegMessagesOut.clear();
}

}  // namespace tracer::ss7
