// An ordered list of text lines, most of them of the form name=value, with look-ups by name
// (names compared without regard to case; the first line with a name wins).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/words.h"

namespace tracer {

bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive equality
std::string UpperCase(std::string_view text);
std::string Trim(std::string_view text);  // drops blanks and control characters at both ends

class TStringList {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const { return lines_[static_cast<size_t>(index)]; }
  std::string& operator[](int index) { return lines_[static_cast<size_t>(index)]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  std::string Names(int index) const;  // the text before the first '=', empty without one
  int IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;  // empty when no line has that name
  // Splits a text into lines: CR LF, CR or LF end a line; a final line end adds no empty line.
  void SetText(std::string_view text);
  std::string Text(std::string_view separator = "\r\n") const;  // lines joined, each ended

 private:
  std::vector<std::string> lines_;
};

class TNewStringList : public TStringList {
 public:
  std::string ValueAt(int index) const { return Values(Names(index)); }
  int32_t IntValueAt(int index) const;  // throws EConvertError
  std::string ValueOf(std::string_view name) const { return Values(name); }
  void AddWords(std::string_view text, const CharSet& delimiters);
};

}  // namespace tracer
