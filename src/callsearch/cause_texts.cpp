// Q.850 cause texts from the shared literal file.
#include "callsearch/cause_texts.h"

#include "common/int_conv.h"
#include "platform/ini_file.h"

namespace tracer::callsearch {

// Maps cause values to texts read from an ini section, falling back to the bare number where there
// is no text. Keys that do not parse as integers are skipped; of two keys with the same value, the
// later one wins.
CauseTexts CauseTexts::Load(const std::string& path) {
  CauseTexts texts;
  const TIniFile ini(path);
  for (auto& [key, text] : ini.ReadSectionValues("Literals")) {
    int32_t value = 0;
    if (TryStrToInt(key, value)) texts.texts_[value] = std::move(text);
  }
  return texts;
}

CauseTexts CauseTexts::LoadFromProgramDir(const std::string& program_dir) {
  return Load(program_dir + "CFG/Q850Causes.ini");
}

// The view points into the map, so it must not outlive this object.
std::string_view CauseTexts::Text(int cause) const {
  const auto it = texts_.find(cause);
  return it == texts_.end() ? std::string_view() : std::string_view(it->second);
}

std::string CauseTexts::Describe(int cause) const {
  const std::string_view text = Text(cause);
  return std::to_string(cause) + (text.empty() ? "" : " " + std::string(text));
}

}  // namespace tracer::callsearch
