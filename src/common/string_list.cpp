/*
 * Keeps lines of text and reads name=value pairs out of them on demand. Nothing is indexed: each
 * look-up by name scans lines_ from the start and splits at the first '=', so edits to a line take
 * effect at once. SameText supplies the case-blind comparison, and AddWords fills a list through
 * the word functions.
 */
#include "common/string_list.h"

#include "common/int_conv.h"

namespace tracer {

namespace {
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
bool IsBlankOrControl(char c) {
  // Compared unsigned, so that octets from 0x80 up are kept and not taken for control characters.
  return static_cast<unsigned char>(c) <= ' ';
}
}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only a to z are folded; other octets must match exactly.
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlankOrControl(text[begin])) ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string TStringList::Names(int index) const {
  const std::string& line = lines_[static_cast<size_t>(index)];
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    const size_t eq = line.find('=');
    // Lines without '=' are passed over, so a found index promises that the line has one; Values
    // relies on this.
    if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  if (index < 0) return {};
  const std::string& line = lines_[static_cast<size_t>(index)];
  return line.substr(line.find('=') + 1);
}

void TStringList::SetText(std::string_view text) {
  lines_.clear();
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines_.emplace_back(text.substr(start, i - start));
      // Steps over the CR so that CR LF ends one line, not two: "a\r\nb" gives "a" and "b", while
      // "a\n\nb" gives an empty line between them.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  // Keeps a last line that has no line end.
  if (start < text.size()) lines_.emplace_back(text.substr(start));
}

std::string TStringList::Text(std::string_view separator) const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += separator;
  }
  return out;
}

int32_t TNewStringList::IntValueAt(int index) const {
  // An empty value has no digits, so it throws as well.
  return StrToInt(ValueAt(index));
}

void TNewStringList::AddWords(std::string_view text, const CharSet& delimiters) {
  const int words = CountWords(text, delimiters);
  for (int i = 1; i <= words; ++i) Add(GetWord(i, text, delimiters));
}

}  // namespace tracer
