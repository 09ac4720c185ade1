// Reading catalogue files, shared by the SS7 catalogue and its ISDN twin: parameter name lists,
// definition file paths from the FileName pattern, and the reader of one parameter definition.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/int_conv.h"
#include "platform/ini_file.h"
#include "model/param_model.h"

namespace tracer::model {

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
void ReadMessageEntries(const std::string& messagesPath, std::initializer_list<ParameterList> lists, OnEntry onEntry) {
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
void AddListedParameters(const MessageEntry& entry, const std::string& messagesPath, AddByName addByName) {
  for (const auto& [name, mandatory] : entry.Parameters) {
    try {
      addByName(name, mandatory);
    } catch (const EConvertError& e) {
      throw EConvertError(std::string(e.what()) + " (default value of " + name + " in message " + entry.Name +
                          ", " + messagesPath + ")");
    }
  }
}

// Reads Parameters.ini: one definition per [Codes] entry, in file order, each read from its
// definition file by readDefinition(definition, path).
template <class Def, class ReadDefinition>
void ReadParameterCatalogue(const std::string& parametersPath, std::vector<Def>& items, ReadDefinition readDefinition) {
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
// Looks up the condition fields (which must read one listed octet, this one or an earlier one).
template <class Param>
void ApplyOctetList(Param& param, const std::string& path, std::vector<OctetEntry> entries) {
  std::vector<OctetSpec> octets;
  for (size_t i = 0; i < entries.size(); ++i) {
    OctetEntry& entry = entries[i];
    if (!entry.ConditionField.empty()) {
      int found = -1;
      for (int f = 0; f < param.Fields.Count(); ++f) {
        if (param.Fields.GetField(f).Name() == entry.ConditionField) found = f;
      }
      const auto field = found >= 0 ? param.Fields.GetField(found) : typename Param::Field();
      if (!field || field.Kind() > fkBit || field.Bit() / 8 > static_cast<int32_t>(i)) {
        throw std::runtime_error("\"" + path + "\": [General] Octets: octet " + entry.Spec.Label +
                                 " depends on " + entry.ConditionField +
                                 ", which is no INTEGER, ENUM or BIT field of that octet or one before it");
      }
      entry.Spec.ConditionBit = field.Bit();
      entry.Spec.ConditionLength = field.Length();
    }
    octets.push_back(std::move(entry.Spec));
  }
  param.SetOctets(std::move(octets));
}

// Reads one parameter definition file into a catalogue definition (name already set).
// allowAscii admits the ASCII field type of the Q.931 catalogue.
template <class Param>
void ReadParameterDefinition(Param& param, const std::string& path, bool allowAscii) {
  std::error_code ec;
  param.Enabled = std::filesystem::is_regular_file(path, ec);
  const TIniFile ini(path);
  param.SetCaption(ini.ReadString("General", "Caption", param.Name()));
  const std::string type = UpperCase(ini.ReadString("General", "Type", "Variable"));
  if (type == "FIXED") {
    param.SetKind(pkFixed);
  } else if (type == "NUMBER") {
    param.SetKind(pkNumber);
  } else if (type == "VARIABLE") {
    param.SetKind(pkVariable);
  }
  std::vector<OctetEntry> octets = ParseOctetList(path, ini.ReadString("General", "Octets", ""));
  param.Size = ini.ReadInteger("General", "Size", octets.empty() ? 1 : static_cast<int32_t>(octets.size()));
  if (!octets.empty() && param.Size != static_cast<int32_t>(octets.size())) {
    throw std::runtime_error("\"" + path + "\": [General] Size=" + std::to_string(param.Size) + " but Octets lists " +
                             std::to_string(octets.size()) + " octets");
  }

  for (const std::string& section : ini.ReadSections()) {
    if (section.empty() || section[0] != '.') continue;
    if (param.Kind() == pkNumber && UpperCase(section) == ".ODD") {
      param.OddBit = ini.ReadInteger(section, "Bit", 7);
      continue;
    }
    auto field = param.Fields.Add();
    field.SetName(section.substr(1));
    const std::string fieldType = UpperCase(ini.ReadString(section, "Type", "Bit"));
    if (fieldType == "BIT" || fieldType == "INTEGER" || fieldType == "ENUM") {
      field.SetKind(fieldType == "BIT" ? fkBit : fieldType == "INTEGER" ? fkInteger : fkEnum);
      const int32_t bit = ini.ReadInteger(section, "Bit", -1);
      if (bit < 0) {
        throw std::runtime_error("Bit number missing (\"" + path + "\": " + field.Name() + ")");
      }
      field.SetBit(bit);
      field.SetLength(static_cast<uint32_t>(ini.ReadInteger(section, "Length", 1)));
      field.SetDefault(ini.ReadString(section, "Default", fieldType == "ENUM" ? "Other" : "0"));
      if (fieldType == "ENUM") {
        TEnumLiterals& literals = field.MutableLiterals();
        for (const auto& [key, value] : ini.ReadSectionValues(section)) {
          int32_t n = 0;
          if (TryStrToInt(key, n) && n >= 0) literals.Add(value, n);
        }
      }
    } else if (fieldType == "DIGITS" || fieldType == "APPENDIX" || (allowAscii && fieldType == "ASCII")) {
      field.SetKind(fieldType == "DIGITS" ? fkDigits : fieldType == "APPENDIX" ? fkAppendix : fkAscii);
      field.SetDefault(ini.ReadString(section, "Default", ""));
    } else {
      field.Destroy();  // an unknown field type: the section is ignored
    }
  }
  if (!octets.empty()) ApplyOctetList(param, path, std::move(octets));
}

}  // namespace tracer::model
