/*
 * Keeps the whole INI file as text and, beside it, an index of sections and entries with byte
 * offsets into that text. Reads are answered from the index as last parsed, without looking at the
 * disk again. A write takes the file's lock, loads and parses the current contents, splices one
 * line by its offsets and replaces the file. The offsets fit only the text they were parsed from,
 * so Parse has to follow every change of text_.
 */
#include "platform/ini_file.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "common/int_conv.h"
#include "common/string_list.h"
#include "platform/file_replace.h"

namespace tracer {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Unquote(std::string_view s) {
  if (s.size() >= 2 &&
      ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\''))) {
    // The quotes go before the cut, so they do not count towards the limit, and blanks inside them
    // survive because trimming came earlier.
    s = s.substr(1, s.size() - 2);
  }
  return std::string(s.substr(0, TIniFile::kMaxValueLength));
}

// What the text needs at its end so that a line can follow: nothing after LF, the LF of a CR
// LF after a lone CR (which would otherwise join the value before it), else a line end.
std::string EndOfLastLine(const std::string& text, const std::string& eol) {
  if (text.empty() || text.back() == '\n') return "";
  return text.back() == '\r' ? "\n" : eol;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text_ = buffer.str();
  }
  Parse();
}

void TIniFile::Parse() {
  sections_.clear();
  size_t pos = 0;
  // The mark is stepped over but stays in text_, so offsets count it and a write keeps it.
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  Section* current = nullptr;
  while (pos < text_.size()) {
    size_t eol = text_.find('\n', pos);
    // For "a=1" with CR LF at offset 10, end becomes 13 and next 15; replacing from pos to end
    // therefore leaves the line's own ending in place.
    const size_t next = eol == std::string::npos ? text_.size() : eol + 1;
    size_t end = eol == std::string::npos ? text_.size() : eol;
    if (end > pos && text_[end - 1] == '\r') --end;
    const std::string_view line = TrimBlanks(std::string_view(text_).substr(pos, end - pos));
    if (!line.empty() && line.front() == '[') {
      // Without a closing bracket the rest of the line is the name; text after a bracket is
      // ignored.
      const size_t close = line.find(']');
      const std::string name(TrimBlanks(
          line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
      // The insertion point starts just below the header, which is where the first key of an empty
      // section goes.
      sections_.push_back(Section{name, {}, next});
      // A later push_back may move the sections, so the pointer is taken anew after each one.
      current = &sections_.back();
    } else if (!line.empty() && line.front() != ';' && current != nullptr) {
      // Only the first sign splits the line: a=b=c gives key a and value b=c.
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        current->entries.push_back(Entry{std::string(TrimBlanks(line.substr(0, eq))),
                                         Unquote(TrimBlanks(line.substr(eq + 1))), pos, end});
      }
      // Blank lines do not move this point, so a new key lands above the blank lines that part two
      // sections.
      current->insert_at = next;
    } else if (!line.empty() && current != nullptr) {
      current->insert_at = next;
    }
    pos = next;
  }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_) {
    if (SameText(s.name, name)) return &s;
  }
  return nullptr;
}

const TIniFile::Entry* TIniFile::FindEntry(const Section& section, std::string_view key) {
  for (const Entry& e : section.entries) {
    if (SameText(e.key, key)) return &e;
  }
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  if (const Section* s = FindSection(section)) {
    if (const Entry* e = FindEntry(*s, key)) return e->value;
  }
  return std::string(def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const std::string value = ReadString(section, key, "");
  int32_t result = def;
  // The profile reader reads "0x" hexadecimal; "$" is accepted by the conversion as well.
  return TryStrToInt(value, result) ? result : def;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const Entry& e : s->entries) {
      bool seen = false;
      // A repeated key is listed once, in its first spelling, since lookups see only the first
      // entry.
      for (const std::string& k : keys) seen = seen || SameText(k, e.key);
      if (!seen) keys.push_back(e.key);
    }
  }
  return keys;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& key : ReadSection(section))
    values.emplace_back(key, ReadString(section, key, ""));
  return values;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameText(n, s.name);
    if (!seen) names.push_back(s.name);
  }
  return names;
}

std::string TIniFile::LineEnd() const {
  // The first line end decides for the lines added later; a file without one gets CR LF.
  const size_t lf = text_.find('\n');
  if (lf == std::string::npos) return "\r\n";
  return (lf > 0 && text_[lf - 1] == '\r') ? "\r\n" : "\n";
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Read-modify-write under the file's lock, so that processes sharing the file keep each
  // other's writes; the change applies to the contents as they are now.
  const std::string target = ResolveFileLinks(path_);
  // Held to the end of the method, so the lock also covers the replacement of the file below.
  const std::optional<LockedFile> locked = LockedFile::Open(target);
  if (!locked) return false;
  std::optional<std::string> current = locked->ReadAll();
  if (!current) return false;
  // From here on the object shows the file as it is on disk, even if the write fails later.
  text_ = std::move(*current);
  Parse();

  std::string updated = text_;
  const std::string eol = LineEnd();
  if (const Section* s = FindSection(section)) {
    if (const Entry* e = FindEntry(*s, key)) {
      // The key keeps the file's spelling, while blanks and old quotes go: Port = "5" written with
      // 7 under the key port becomes Port=7.
      updated.replace(e->line_begin, e->line_end - e->line_begin,
                      e->key + "=" + std::string(value));
    } else {
      std::string line = std::string(key) + "=" + std::string(value) + eol;
      size_t at = s->insert_at;
      // A section whose last line has no line end gets one before the new line.
      if (at > 0 && at == updated.size()) line = EndOfLastLine(updated, eol) + line;
      updated.insert(at, line);
    }
  } else {
    updated += EndOfLastLine(updated, eol);
    updated +=
        "[" + std::string(section) + "]" + eol + std::string(key) + "=" + std::string(value) + eol;
  }

  if (!ReplaceFileContents(target, updated, locked->Stat())) return false;
  // Taken over only once the file is replaced, so a failed write does not show up in later reads.
  text_ = std::move(updated);
  Parse();
  return true;
}

}  // namespace tracer
