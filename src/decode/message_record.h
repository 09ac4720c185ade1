// The message record: the ordered Name=Value lines that describe one captured frame. The lines
// live in one text buffer, so a record that is cleared and refilled for every frame stops
// allocating once it has seen its largest frame.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tracer {

class TMessageRecord {
 public:
  void Clear() {
    used_ = 0;
    lines_.clear();
  }
  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }

  // Appends "name=value".
  void AddStrField(std::string_view name, std::string_view value);
  void AddIntField(std::string_view name, int32_t value);
  // Appends a line whose name is the parts joined without separator.
  void AddStrField(std::initializer_list<std::string_view> nameParts, std::string_view value);
  void AddUIntField(std::initializer_list<std::string_view> nameParts, uint32_t value);

  std::string_view Line(int index) const;           // "name=value"
  std::string_view Name(int index) const;           // text before the first '='
  std::string_view Value(int index) const;          // text after the first '='
  int IndexOfName(std::string_view name) const;     // exact comparison; -1 when absent
  std::string Values(std::string_view name) const;  // value of the first line with that name
  std::string Text(std::string_view separator = "\r\n") const;  // every line ended by separator

 private:
  struct LineRef {
    uint32_t begin;
    uint32_t nameLength;  // as given; the name proper ends at its first '='
    uint32_t end;
  };
  // Room for n more characters at the end of the text; the buffer only ever grows.
  char* Append(size_t n);
  void AddLine(std::initializer_list<std::string_view> nameParts, std::string_view value);
  size_t NameLength(const LineRef& line) const;
  std::string_view TextView() const { return {text_.data(), used_}; }

  std::string text_;  // the lines' characters in text_[0, used_)
  size_t used_ = 0;
  std::vector<LineRef> lines_;
};

}  // namespace tracer
