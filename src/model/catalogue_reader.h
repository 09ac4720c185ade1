// Reading catalogue files, shared by the SS7 catalogue and its ISDN twin: parameter name lists,
// definition file paths from the FileName pattern, and the reader of one parameter definition.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/int_conv.h"
#include "model/param_model.h"
#include "platform/ini_file.h"

namespace tracer::model {

// An error in a catalogue file: the file, where in it ("[.Field] Bit=70") and what is wrong.
class ECatalogueError : public std::runtime_error {
 public:
  ECatalogueError(std::string file, std::string where, std::string why)
      : std::runtime_error("\"" + file + "\": " + where + ": " + why),
        File(std::move(file)),
        Where(std::move(where)),
        Why(std::move(why)) {}
  std::string File;
  std::string Where;
  std::string Why;
};

// "[section] key=value", the way errors name an entry.
std::string EntryText(std::string_view section, std::string_view key, std::string_view value);

// The Type keywords of definition files. They are compared without regard to case; Spelling is
// the one the shipped catalogues use.
struct Keyword {
  const char* Spelling;
  uint8_t Kind;
};
inline constexpr Keyword kParameterKinds[] = {
    {"Fixed", pkFixed}, {"Variable", pkVariable}, {"Number", pkNumber}};
inline constexpr Keyword kFieldKinds[] = {{"Bit", fkBit},           {"Integer", fkInteger},
                                          {"Enum", fkEnum},         {"Digits", fkDigits},
                                          {"Appendix", fkAppendix}, {"Ascii", fkAscii}};
const Keyword* FindKeyword(std::span<const Keyword> keywords, std::string_view text);

// The literals of an Enum field that its Literals key takes from a shared file: the [Literals]
// section of the file named by the value, relative to the definition file's directory. Throws
// ECatalogueError when that file or section is missing.
std::vector<std::pair<int32_t, std::string>> IncludedLiterals(const std::string& definitionPath,
                                                              std::string_view section,
                                                              const std::string& value);

// Words of a parameter list, split over the default word delimiters.
std::vector<std::string> SplitNameList(std::string_view text);

// The directory part of a path, up to and including its last '\' or '/'; empty without one.
std::string CatalogueDirectory(std::string_view path);

// The FileName pattern filled with a parameter name: "%s" stands for the name, "%%" for '%'.
// Any other placeholder, or a second "%s", is a formatting error (EConvertError).
std::string FormatFileName(std::string_view pattern, std::string_view name);

// Path of a parameter's definition file: the directory of Parameters.ini, then the pattern
// filled with the name. Both '\' and '/' separate directories.
std::string DefinitionPath(std::string_view parametersPath, std::string_view pattern,
                           std::string_view name);

std::string UpperCase(std::string_view text);

// A [Codes] value as an integer; the conversion error names the file and the entry.
int32_t CodeValue(const std::string& path, std::string_view key, const std::string& value);

// One message of Messages.ini: its name, code, caption and listed parameters with the
// mandatory flag of the list that named them, in list order.
struct MessageEntry {
  std::string Name;
  int32_t Code = 0;
  std::string Caption;
  std::vector<std::pair<std::string, bool>> Parameters;
};
struct ParameterList {
  const char* Key;  // F, V, M, O
  bool Mandatory;
};
// Calls onEntry(entry) for every [Codes] entry in file order, each read just before its call.
template <class OnEntry>
void ReadMessageEntries(const std::string& messagesPath, std::span<const ParameterList> lists,
                        OnEntry onEntry) {
  const TIniFile ini(messagesPath);
  for (const auto& [name, value] : ini.ReadSectionValues("Codes")) {
    MessageEntry entry;
    entry.Name = name;
    entry.Code = CodeValue(messagesPath, name, value);
    entry.Caption = ini.ReadString(name, "Caption", name);
    for (const ParameterList& list : lists) {
      for (std::string& word : SplitNameList(ini.ReadString(name, list.Key, ""))) {
        entry.Parameters.emplace_back(std::move(word), list.Mandatory);
      }
    }
    onEntry(entry);
  }
}

// Adds the parameters of a message entry through addByName(collection, name, mandatory); a
// default value that does not convert is reported with the message and parameter names.
template <class AddByName>
void AddListedParameters(const MessageEntry& entry, const std::string& messagesPath,
                         AddByName addByName) {
  for (const auto& [name, mandatory] : entry.Parameters) {
    try {
      addByName(name, mandatory);
    } catch (const EConvertError& e) {
      throw EConvertError(std::string(e.what()) + " (default value of " + name + " in message " +
                          entry.Name + ", " + messagesPath + ")");
    }
  }
}

// Reads Parameters.ini: one definition per [Codes] entry, in file order, each read from its
// definition file by readDefinition(definition, path).
template <class Def, class ReadDefinition>
void ReadParameterCatalogue(const std::string& parametersPath, std::vector<Def>& items,
                            ReadDefinition readDefinition) {
  const TIniFile ini(parametersPath);
  const std::string pattern = ini.ReadString("General", "FileName", "%s");
  const auto codes = ini.ReadSectionValues("Codes");
  items.reserve(codes.size());
  for (const auto& [name, value] : codes) {
    Def& definition = items.emplace_back(CodeValue(parametersPath, name, value));
    definition.SetName(name);
    readDefinition(definition, DefinitionPath(parametersPath, pattern, name));
  }
}

// One entry of an Octets list before its condition field is looked up: "5a", "4.1 if Rate=24".
struct OctetEntry {
  OctetSpec Spec;
  std::string ConditionField;  // empty without a condition
};
// Parses [General] Octets: entries separated by ','; a label ending in a letter is an extension
// of the octet before it. Errors name the file and the value.
std::vector<OctetEntry> ParseOctetList(const std::string& path, const std::string& text);
// A field as an octet condition sees it.
struct FieldPlace {
  std::string Name;
  uint8_t Kind = fkInteger;
  int32_t Bit = 0;
  uint32_t Length = 1;
};
// Looks up the condition fields (which must read one listed octet, this one or an earlier one;
// the last field of a name counts). Throws ECatalogueError.
std::vector<OctetSpec> ResolveOctetConditions(const std::string& path,
                                              std::vector<OctetEntry> entries,
                                              std::span<const FieldPlace> fields);
template <class Param>
void ApplyOctetList(Param& param, const std::string& path, std::vector<OctetEntry> entries) {
  std::vector<FieldPlace> fields;
  for (int f = 0; f < param.Fields.Count(); ++f) {
    const auto field = param.Fields.GetField(f);
    fields.push_back({field.Name(), field.Kind(), field.Bit(), field.Length()});
  }
  param.SetOctets(ResolveOctetConditions(path, std::move(entries), fields));
}

// Reads one parameter definition file into a catalogue definition (name already set).
// allowAscii admits the ASCII field type of the Q.931 catalogue.
template <class Param>
void ReadParameterDefinition(Param& param, const std::string& path, bool allowAscii) {
  std::error_code ec;
  param.Enabled = std::filesystem::is_regular_file(path, ec);
  const TIniFile ini(path);
  param.SetCaption(ini.ReadString("General", "Caption", param.Name()));
  // Any other word leaves the kind unset; the catalogue lint refuses it.
  if (const Keyword* kind =
          FindKeyword(kParameterKinds, ini.ReadString("General", "Type", "Variable")))
    param.SetKind(kind->Kind);
  std::vector<OctetEntry> octets = ParseOctetList(path, ini.ReadString("General", "Octets", ""));
  param.Size =
      ini.ReadInteger("General", "Size", octets.empty() ? 1 : static_cast<int32_t>(octets.size()));
  if (!octets.empty() && param.Size != static_cast<int32_t>(octets.size())) {
    throw ECatalogueError(path, EntryText("General", "Size", std::to_string(param.Size)),
                          "Octets lists " + std::to_string(octets.size()) + " octets");
  }

  for (const std::string& section : ini.ReadSections()) {
    if (section.empty() || section[0] != '.') continue;
    if (param.Kind() == pkNumber && UpperCase(section) == ".ODD") {
      param.OddBit = ini.ReadInteger(section, "Bit", 7);
      continue;
    }
    auto field = param.Fields.Add();
    field.SetName(section.substr(1));
    const Keyword* fieldType = FindKeyword(kFieldKinds, ini.ReadString(section, "Type", "Bit"));
    const uint8_t kind = fieldType ? fieldType->Kind : fkAscii;
    if (fieldType && kind <= fkBit) {
      field.SetKind(kind);
      const int32_t bit = ini.ReadInteger(section, "Bit", -1);
      if (bit < 0) {
        throw std::runtime_error("Bit number missing (\"" + path + "\": " + field.Name() + ")");
      }
      field.SetBit(bit);
      field.SetLength(static_cast<uint32_t>(ini.ReadInteger(section, "Length", 1)));
      field.SetDefault(ini.ReadString(section, "Default", kind == fkEnum ? "Other" : "0"));
      if (kind == fkEnum) {
        // The section's own literals first: look-ups take the first match.
        TEnumLiterals& literals = field.MutableLiterals();
        for (const auto& [key, value] : ini.ReadSectionValues(section)) {
          int32_t n = 0;
          if (TryStrToInt(key, n) && n >= 0) literals.Add(value, n);
        }
        const std::string shared = ini.ReadString(section, "Literals", "");
        if (!shared.empty()) {
          for (auto& [n, text] : IncludedLiterals(path, section, shared))
            literals.Add(std::move(text), n);
        }
      }
    } else if (fieldType && (kind != fkAscii || allowAscii)) {
      field.SetKind(kind);
      field.SetDefault(ini.ReadString(section, "Default", ""));
    } else {
      field.Destroy();  // an unknown field type: the section is ignored (the catalogue lint refuses
                        // it)
    }
  }
  if (!octets.empty()) ApplyOctetList(param, path, std::move(octets));
}

}  // namespace tracer::model
