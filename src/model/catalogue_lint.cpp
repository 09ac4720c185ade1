/*
 * Checks a catalogue directory and collects what is wrong in it as a list of findings.
 * LintCatalogue reads Parameters.ini first, because the message checks need its names and codes,
 * and passes the definition files it finds to LintDefinition, which settles type, octet list and
 * size before LintField judges the fields. A FileLint for each file appends to one shared vector.
 * Errors thrown by the catalogue reader's helpers are caught and become findings, so checking goes
 * on after them. RequireCleanCatalogue runs the same checks and throws when an error is among
 * them.
 */
#include "model/catalogue_lint.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "common/int_conv.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"

namespace tracer::model {

std::string FormatFinding(const Finding& finding) {
  std::string text = finding.Level == Severity::Error ? "error: " : "warning: ";
  text += finding.File + ": ";
  if (!finding.Where.empty()) text += finding.Where + ": ";
  return text + finding.Text;
}

namespace {

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Keeps the low eight bits, which is enough for codes already checked to be 0 to 255: 26 gives
// 0x1A.
std::string Hex(int32_t code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[(code >> 4) & 0xF] + kHex[code & 0xF];
}

std::string KeywordList(std::span<const Keyword> keywords, bool allowAscii) {
  std::string list;
  for (const Keyword& k : keywords) {
    if (k.Kind == fkAscii && !allowAscii) continue;  // parameter kinds stop before fkAscii
    list += (list.empty() ? "" : ", ") + std::string(k.Spelling);
  }
  return list;
}

// The findings of one file, with the keywords it spells another way than the catalogues do.
class FileLint {
 public:
  FileLint(std::vector<Finding>& out, std::string file) : out_(out), file_(std::move(file)) {}
  // Odd spellings are gathered until the object goes and are then reported as one warning, after
  // the file's other findings. The vector behind out_ must therefore outlive this object.
  ~FileLint() {
    if (odd_.empty()) return;
    std::string spelt, meant;
    for (const auto& [word, spelling] : odd_) {
      spelt += (spelt.empty() ? "" : ", ") + word;
      meant += (meant.empty() ? "" : ", ") + spelling;
    }
    Warning({}, "Type words spelled " + spelt + "; the catalogues spell them " + meant);
  }
  FileLint(const FileLint&) = delete;
  FileLint& operator=(const FileLint&) = delete;

  const std::string& File() const { return file_; }
  void Error(std::string where, std::string text) {
    out_.push_back({Severity::Error, file_, std::move(where), std::move(text)});
  }
  void Warning(std::string where, std::string text) {
    out_.push_back({Severity::Warning, file_, std::move(where), std::move(text)});
  }
  void Report(const ECatalogueError& e) {
    out_.push_back({Severity::Error, e.File, e.Where, e.Why});
  }
  // Finds the keyword without regard to case and notes a word whose exact spelling differs: "enum"
  // is accepted as Enum and remembered in odd_. Gives null for an unknown word, which the caller
  // reports.
  const Keyword* Type(std::span<const Keyword> keywords, const std::string& text) {
    const Keyword* keyword = FindKeyword(keywords, text);
    if (keyword != nullptr && text != keyword->Spelling) odd_.emplace(text, keyword->Spelling);
    return keyword;
  }

 private:
  std::vector<Finding>& out_;
  std::string file_;
  std::map<std::string, std::string> odd_;
};

// An integer key in a range; reports and gives nothing otherwise.
std::optional<int32_t> RangedInteger(FileLint& lint, const TIniFile& ini,
                                     const std::string& section, const char* key, int32_t low,
                                     int32_t high, const std::string& what) {
  const std::string text = ini.ReadString(section, key, "");
  int32_t value = 0;
  if (!TryStrToInt(text, value) || value < low || value > high) {
    lint.Error(EntryText(section, key, text),
               "not " + what + " from " + std::to_string(low) + " to " + std::to_string(high));
    return std::nullopt;
  }
  return value;
}

struct BitField {
  std::string Section;
  int32_t Bit;
  int32_t Length;
};

// What LintField needs to know of the parameter. Where Listed is set it decides how many octets a
// field may reach; Size is the limit only without a list.
struct Definition {
  std::string Path;
  uint8_t Kind = pkNone;
  int32_t Size = 1;
  int Listed = -1;  // octets of the Octets list; -1 without one
};

bool AllHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A field of Length=3 holds 0 to 7, since 1 << 3 is 8, so a literal 8 can never match. Lengths
// reach here as 1 to 8, which keeps the shift in range.
void LintLiteral(FileLint& lint, const std::string& where, int32_t value, const std::string& text,
                 int32_t length) {
  if (value >= (int32_t{1} << length))
    lint.Warning(where, "literal " + std::to_string(value) + "=" + text +
                            " is beyond the field's width (Length=" + std::to_string(length) +
                            ") and never shown");
}

// One field section; bit fields go to `bits` for the overlap and octet checks.
void LintField(FileLint& lint, const TIniFile& ini, const std::string& section,
               const Definition& def, bool allowAscii, std::vector<BitField>& bits,
               std::vector<FieldPlace>& places) {
  const std::string typeText = ini.ReadString(section, "Type", "Bit");
  const Keyword* type = lint.Type(kFieldKinds, typeText);
  if (type == nullptr || (type->Kind == fkAscii && !allowAscii)) {
    lint.Error(EntryText(section, "Type", typeText), "no field type (" +
                                                         KeywordList(kFieldKinds, allowAscii) +
                                                         "); the field would be left out");
    return;
  }
  const uint8_t kind = type->Kind;
  std::set<std::string> known = {"TYPE", "DEFAULT"};
  const std::string defaultText = ini.ReadString(section, "Default", "");
  int32_t width = 8;  // of an Enum's literals
  // The kinds up to fkBit are Integer, Enum and Bit, which read a run of bits within one octet;
  // the test relies on the order of the kind constants.
  if (kind <= fkBit) {
    known.insert({"BIT", "LENGTH"});
    std::optional<int32_t> bit;
    if (ini.ReadString(section, "Bit", "").empty()) {
      lint.Error("[" + section + "]", "Bit missing");
    } else {
      bit = RangedInteger(lint, ini, section, "Bit", 0, kMaxFieldBit, "a bit number");
    }
    // A missing Length means 1, while a bad one leaves no value, so the placement checks below are
    // skipped rather than run on a guess.
    std::optional<int32_t> length = 1;
    if (!ini.ReadString(section, "Length", "").empty())
      length = RangedInteger(lint, ini, section, "Length", 1, 8, "a width in bits");
    if (bit && length) {
      const std::string where =
          EntryText(section, "Bit", std::to_string(*bit)) + " Length=" + std::to_string(*length);
      // The octet index starts at 0, so Bit=16 is octet 2 and lies beyond two octets. An octet
      // list is the limit when there is one. Without it Size is, giving an error for Fixed and a
      // warning for the other kinds.
      const int32_t octet = *bit / 8;
      // Bits count on from octet to octet, eight to each. Bit=13 Length=4 starts at bit 5 of its
      // octet, and 5 + 4 is 9, so it fails; Bit=12 Length=4 ends exactly at the octet's edge.
      if (*bit % 8 + *length > 8) {
        lint.Error(where, "runs into the next octet (a field reads one octet)");
      } else if (def.Listed >= 0 && octet >= def.Listed) {
        lint.Error(where, "beyond the " + std::to_string(def.Listed) + " octets that Octets lists");
      } else if (def.Listed < 0 && def.Kind == pkFixed && octet >= def.Size) {
        lint.Error(where,
                   "beyond the Size=" + std::to_string(def.Size) + " octets of a Fixed parameter");
      } else if (def.Listed < 0 && octet >= def.Size) {
        lint.Warning(where, "beyond the Size=" + std::to_string(def.Size) +
                                " leading octets: it reads an octet of the digits or appendix");
      }
      // Recorded even after a placement error: otherwise an octet condition naming this field
      // would be reported as if the field did not exist.
      bits.push_back({section, *bit, *length});
      places.push_back({section.substr(1), kind, *bit, static_cast<uint32_t>(*length)});
    }
    int32_t number = 0;
    if (kind == fkInteger && !defaultText.empty() && !TryStrToInt(defaultText, number))
      lint.Error(EntryText(section, "Default", defaultText), "not an integer");
    if (kind == fkEnum) {
      known.insert("LITERALS");
      // With a bad Length the widest field, 8 bits, is assumed, so only literals above 255 are
      // reported.
      width = length.value_or(8);
      const std::string shared = ini.ReadString(section, "Literals", "");
      if (!shared.empty()) {
        try {
          for (const auto& [value, text] : IncludedLiterals(lint.File(), section, shared))
            LintLiteral(lint, EntryText(section, "Literals", shared), value, text, width);
        } catch (const ECatalogueError& e) {
          lint.Report(e);
        }
      }
    }
  } else if (kind == fkDigits && !AllHex(defaultText)) {
    lint.Error(EntryText(section, "Default", defaultText), "not hexadecimal digits");
  }
  // For an Enum the keys that are numbers are its literals, so those are measured against the
  // width; a key left over otherwise is one the loader does not read.
  for (const auto& [key, value] : ini.ReadSectionValues(section)) {
    if (known.count(UpperCase(key))) continue;
    int32_t n = 0;
    const bool number = TryStrToInt(key, n);
    if (number && kind == fkEnum && n >= 0) {
      LintLiteral(lint, "[" + section + "]", n, value, width);
    } else if (number && kind == fkEnum) {
      lint.Warning(EntryText(section, key, value), "a negative literal is never shown");
    } else {
      lint.Warning(EntryText(section, key, value),
                   std::string("not read for a field of type ") + type->Spelling);
    }
  }
}

// A fault found early does not stop the later checks: an unknown type leaves the kind at pkNone
// and a broken octet list leaves Listed at -1, and the fields are then judged without them.
void LintDefinition(std::vector<Finding>& out, const std::string& path, bool allowAscii) {
  FileLint lint(out, path);
  const TIniFile ini(path);
  Definition def;
  def.Path = path;
  const std::string typeText = ini.ReadString("General", "Type", "Variable");
  if (const Keyword* type = lint.Type(kParameterKinds, typeText)) {
    def.Kind = type->Kind;
  } else {
    lint.Error(EntryText("General", "Type", typeText),
               "no parameter type (" + KeywordList(kParameterKinds, false) + ")");
  }
  std::vector<OctetEntry> octets;
  try {
    octets = ParseOctetList(path, ini.ReadString("General", "Octets", ""));
    if (!octets.empty()) def.Listed = static_cast<int>(octets.size());
  } catch (const ECatalogueError& e) {
    lint.Report(e);
  }
  def.Size = def.Listed >= 0 ? def.Listed : 1;
  if (!ini.ReadString("General", "Size", "").empty()) {
    if (const auto size =
            RangedInteger(lint, ini, "General", "Size", 0, kMaxValueOctets, "a size in octets")) {
      if (def.Listed >= 0 && *size != def.Listed)
        lint.Error(EntryText("General", "Size", std::to_string(*size)),
                   "Octets lists " + std::to_string(def.Listed) + " octets");
      def.Size = *size;
    }
  }
  for (const std::string& key : ini.ReadSection("General")) {
    const std::string upper = UpperCase(key);
    if (upper != "CAPTION" && upper != "TYPE" && upper != "SIZE" && upper != "OCTETS")
      lint.Warning(EntryText("General", key, ini.ReadString("General", key, "")), "not read");
  }

  std::vector<BitField> bits;
  std::vector<FieldPlace> places;
  for (const std::string& section : ini.ReadSections()) {
    if (section.empty() || section[0] != '.') {
      if (UpperCase(section) != "GENERAL")
        lint.Warning("[" + section + "]", "not read (field sections begin with '.')");
      continue;
    }
    // In a Number parameter this section, however it is cased, is no field. The loader takes only
    // Bit from it and falls back to 7 without one, so an empty value is no error.
    if (def.Kind == pkNumber && UpperCase(section) == ".ODD") {
      if (!ini.ReadString(section, "Bit", "").empty())
        RangedInteger(lint, ini, section, "Bit", 0, kMaxFieldBit, "a bit number");
      continue;
    }
    LintField(lint, ini, section, def, allowAscii, bits, places);
  }
  for (size_t i = 0; i < bits.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const BitField& a = bits[j];
      const BitField& b = bits[i];
      // Each field covers its bits up to but not including Bit + Length. Bit=4 Length=4 covers 4
      // to 7, so Bit=7 overlaps it (4 < 8 and 7 < 8), while Bit=8 only adjoins it (8 < 8 fails).
      if (a.Bit < b.Bit + b.Length && b.Bit < a.Bit + a.Length)
        lint.Warning(EntryText(b.Section, "Bit", std::to_string(b.Bit)) +
                         " Length=" + std::to_string(b.Length),
                     "overlaps [" + a.Section + "] (Bit=" + std::to_string(a.Bit) +
                         " Length=" + std::to_string(a.Length) + ")");
    }
  }
  if (!octets.empty()) {
    try {
      // Called only for the errors it throws; the resolved list is dropped. It has to follow the
      // loop over the sections, which fills places with the fields that conditions can name.
      ResolveOctetConditions(path, std::move(octets), places);
    } catch (const ECatalogueError& e) {
      lint.Report(e);
    }
  }
}

// A [Codes] entry's code, reported unless it is an integer from 0 to 255.
std::optional<int32_t> Code(FileLint& lint, const std::string& name, const std::string& value) {
  int32_t code = 0;
  if (!TryStrToInt(value, code) || code < 0 || code > 255) {
    lint.Error(EntryText("Codes", name, value), "not a code from 0 to 255");
    return std::nullopt;
  }
  return code;
}

}  // namespace

std::vector<Finding> LintCatalogue(const std::string& directory, const CatalogueFlavour& flavour) {
  std::vector<Finding> out;
  const std::string parametersPath = NativePath(directory + "Parameters.ini");
  std::map<std::string, int32_t> parameterCodes;  // name -> code (valid codes only)
  std::set<std::string> parameterNames;
  {
    FileLint lint(out, parametersPath);
    const TIniFile ini(parametersPath);
    const std::string pattern = ini.ReadString("General", "FileName", "%s");
    bool patternOk = true;
    try {
      // A trial run with a dummy name: whether the pattern is valid does not depend on the name,
      // so one test covers them all. With a bad pattern no definition file can be located, and
      // those checks are skipped.
      FormatFileName(pattern, "x");
    } catch (const EConvertError& e) {
      lint.Error(EntryText("General", "FileName", pattern), e.what());
      patternOk = false;
    }
    std::map<int32_t, std::string> byCode;
    std::set<std::string> linted;
    for (const auto& [name, value] : ini.ReadSectionValues("Codes")) {
      // The name counts as defined even if its code is bad, so that messages listing it do not
      // draw a second error.
      parameterNames.insert(name);
      if (const auto code = Code(lint, name, value)) {
        parameterCodes.emplace(name, *code);
        // The first name with a code stays in the map. Sharing a code is only a warning here, but
        // also an error below if one message looks up both names.
        const auto [it, fresh] = byCode.emplace(*code, name);
        if (!fresh) lint.Warning(EntryText("Codes", name, value), "the same code as " + it->second);
      }
      if (!patternOk) continue;
      const std::string path = DefinitionPath(parametersPath, pattern, name);
      if (!IsFile(path)) {
        lint.Warning(EntryText("Codes", name, value),
                     "no definition file " + path + "; the parameter has no fields");
      } else if (linted.insert(path).second) {
        // A pattern without %s gives every name the same path, and the set keeps that file from
        // being checked once per name.
        LintDefinition(out, path, flavour.AllowAscii);
      }
    }
    for (const auto& [name, caption] : ini.ReadSectionValues("Captions")) {
      if (!parameterNames.count(name))
        lint.Warning(EntryText("Captions", name, caption), "no parameter of that name");
    }
  }

  const std::string messagesPath = NativePath(directory + "Messages.ini");
  // This object never calls Type, so its destructor has nothing to add after the return value is
  // formed.
  FileLint lint(out, messagesPath);
  const TIniFile ini(messagesPath);
  std::map<int32_t, std::string> byCode;
  for (const auto& [name, value] : ini.ReadSectionValues("Codes")) {
    if (const auto code = Code(lint, name, value)) {
      const auto [it, fresh] = byCode.emplace(*code, name);
      if (!fresh)
        lint.Error(EntryText("Codes", name, value),
                   "the same message type as " + it->second + ", which is decoded instead");
    }
    std::map<int32_t, std::string> lookedUp;  // code -> parameter found by code in this message
    for (const ParameterList& list : flavour.Lists) {
      const std::string text = ini.ReadString(name, list.Key, "");
      for (const std::string& parameter : SplitNameList(text)) {
        const std::string where = "[" + name + "] " + list.Key;
        if (!parameterNames.count(parameter)) {
          lint.Error(where,
                     "names " + parameter + ", which " + parametersPath + " does not define");
          continue;
        }
        const auto code = parameterCodes.find(parameter);
        // Mandatory parameters are not found by code, so sharing one does them no harm; a
        // parameter without a valid code was already reported.
        if (list.Mandatory || code == parameterCodes.end()) continue;
        const auto [it, fresh] = lookedUp.emplace(code->second, parameter);
        // The same parameter listed twice is no clash; only a different name under the code is.
        if (!fresh && it->second != parameter)
          lint.Error(where, parameter + " has the code " + Hex(code->second) + " of " + it->second +
                                ", which is found instead");
      }
    }
  }
  return out;
}

void RequireCleanCatalogue(const std::string& directory, const CatalogueFlavour& flavour) {
  std::string errors;
  size_t count = 0;
  for (const Finding& finding : LintCatalogue(directory, flavour)) {
    if (finding.Level != Severity::Error) continue;
    errors += "\n" + FormatFinding(finding);
    ++count;
  }
  if (count > 0)
    throw ECatalogueLint("The catalogue " + directory + " has " + std::to_string(count) +
                         " error(s):" + errors);
}

}  // namespace tracer::model
