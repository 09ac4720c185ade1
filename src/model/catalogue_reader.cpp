/*
 * Turns the text of catalogue files into names, paths, codes and octet specifications, and throws
 * on text it cannot use. Octet lists take two steps: ParseOctetList keeps the field name of a
 * condition as text, and ResolveOctetConditions replaces it with a bit position and length. They
 * must run in that order, with the definition's fields collected before the second step. No
 * function keeps state between calls.
 */
#include "model/catalogue_reader.h"

#include <algorithm>

#include "common/int_conv.h"
#include "common/words.h"
#include "platform/program_dir.h"

namespace tracer::model {

std::vector<std::string> SplitNameList(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && InSet(DefaultWordDelimiters, text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !InSet(DefaultWordDelimiters, text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string CatalogueDirectory(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string FormatFileName(std::string_view pattern, std::string_view name) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    // A '%' at the very end is paired with '\0', which matches no placeholder and so reaches the
    // throw.
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next == '%') {
      out.push_back('%');
    } else if ((next == 's' || next == 'S') && !used) {
      out.append(name);
      used = true;
    } else {
      throw EConvertError("Format '" + std::string(pattern) +
                          "' invalid or incompatible with argument");
    }
    ++i;
  }
  return out;
}

std::string DefinitionPath(std::string_view parametersPath, std::string_view pattern,
                           std::string_view name) {
  return NativePath(CatalogueDirectory(parametersPath) + FormatFileName(pattern, name));
}

std::string UpperCase(std::string_view text) {
  return detail::UpperAscii(text);
}

std::string EntryText(std::string_view section, std::string_view key, std::string_view value) {
  return "[" + std::string(section) + "] " + std::string(key) + "=" + std::string(value);
}

// The result points into the caller's table, so it is valid only as long as that table.
const Keyword* FindKeyword(std::span<const Keyword> keywords, std::string_view text) {
  const std::string upper = UpperCase(text);
  for (const Keyword& keyword : keywords) {
    if (UpperCase(keyword.Spelling) == upper) return &keyword;
  }
  return nullptr;
}

std::vector<std::pair<int32_t, std::string>> IncludedLiterals(const std::string& definitionPath,
                                                              std::string_view section,
                                                              const std::string& value) {
  const std::string path = NativePath(CatalogueDirectory(definitionPath) + value);
  // Takes the failure when the path cannot be examined, which then counts as a missing file
  // instead of raising a filesystem exception.
  std::error_code ec;
  const TIniFile shared(path);
  if (!std::filesystem::is_regular_file(path, ec) || !shared.SectionExists("Literals")) {
    throw ECatalogueError(definitionPath, EntryText(section, "Literals", value),
                          "no [Literals] section in " + path);
  }
  std::vector<std::pair<int32_t, std::string>> literals;
  for (auto& [key, text] : shared.ReadSectionValues("Literals")) {
    int32_t n = 0;
    // Other keys, negative ones included, are left out without an error. File order is kept,
    // because look-ups take the first match.
    if (TryStrToInt(key, n) && n >= 0) literals.emplace_back(n, std::move(text));
  }
  return literals;
}

// Only the conversion is checked here; the range 0 to 255 is left to the lint.
int32_t CodeValue(const std::string& path, std::string_view key, const std::string& value) {
  int32_t code = 0;
  if (!TryStrToInt(value, code)) {
    throw EConvertError("'" + value + "' is not a valid integer value ([Codes] " +
                        std::string(key) + " in " + path + ")");
  }
  return code;
}

namespace {
// Splits on spaces and tabs alone, so that a label such as 4.1 or a term such as Rate=24 stays in
// one piece.
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}
}  // namespace

std::vector<OctetEntry> ParseOctetList(const std::string& path, const std::string& text) {
  std::vector<OctetEntry> entries;
  // Text of blanks alone means no list, not a list with an empty entry.
  if (text.find_first_not_of(" \t") == std::string::npos) return entries;
  auto fail = [&](const std::string& why) {
    throw ECatalogueError(path, EntryText("General", "Octets", text), why);
  };
  size_t from = 0;
  // The bound includes text.size(), so a trailing comma yields one last empty entry and is
  // refused: for "4," the second round starts at 2, equal to the size, and finds no words.
  while (from <= text.size()) {
    const size_t comma = std::min(text.find(',', from), text.size());
    const std::vector<std::string> words = SplitBlanks(text.substr(from, comma - from));
    from = comma + 1;
    OctetEntry entry;
    if (words.empty()) fail("an empty entry");
    entry.Spec.Label = words[0];
    const char last = entry.Spec.Label.back();
    const bool extension = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z');
    if (words.size() == 1) {
      entry.Spec.Rule = extension ? OctetRule::Extension : OctetRule::Always;
      if (extension && entries.empty())
        fail("extension octet " + entry.Spec.Label + " has no octet before it");
    } else {
      // "LABEL if FIELD=VALUE"
      const size_t eq = words.size() == 3 ? words[2].find('=') : std::string::npos;
      int32_t value = 0;
      // The order of the tests matters: eq is known to be a real position before substr uses it.
      // An eq of 0 means the field name is missing.
      if (UpperCase(words[1]) != "IF" || eq == std::string::npos || eq == 0 ||
          !TryStrToInt(words[2].substr(eq + 1), value) || value < 0)
        fail("entry '" + entry.Spec.Label + " ...' is not 'LABEL if FIELD=VALUE'");
      if (extension) fail("extension octet " + entry.Spec.Label + " cannot have a condition");
      entry.Spec.Rule = OctetRule::Condition;
      entry.ConditionField = words[2].substr(0, eq);
      entry.Spec.ConditionValue = static_cast<uint32_t>(value);
    }
    entries.push_back(std::move(entry));
    // Tested after adding, so exactly kMaxListedOctets entries pass and the next one fails.
    if (static_cast<int>(entries.size()) > kMaxListedOctets)
      fail("more than " + std::to_string(kMaxListedOctets) + " octets");
  }
  return entries;
}

std::vector<OctetSpec> ResolveOctetConditions(const std::string& path,
                                              std::vector<OctetEntry> entries,
                                              std::span<const FieldPlace> fields) {
  std::vector<OctetSpec> octets;
  for (size_t i = 0; i < entries.size(); ++i) {
    OctetEntry& entry = entries[i];
    if (!entry.ConditionField.empty()) {
      const FieldPlace* found = nullptr;
      for (const FieldPlace& field : fields) {
        // There is no break, so a later field of the same name replaces an earlier one.
        if (field.Name == entry.ConditionField) found = &field;
      }
      // The octet at index i can depend on bits of octets 0 to i: for i = 1, Bit=15 is allowed (15
      // / 8 is 1) and Bit=16 is not.
      if (found == nullptr || found->Kind > fkBit || found->Bit < 0 ||
          found->Bit / 8 > static_cast<int32_t>(i)) {
        throw ECatalogueError(
            path, "[General] Octets",
            "octet " + entry.Spec.Label + " depends on " + entry.ConditionField +
                ", which is no INTEGER, ENUM or BIT field of that octet or one before it");
      }
      entry.Spec.ConditionBit = found->Bit;
      entry.Spec.ConditionLength = found->Length;
    }
    octets.push_back(std::move(entry.Spec));
  }
  return octets;
}

}  // namespace tracer::model
