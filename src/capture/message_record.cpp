#include "capture/message_record.h"

#include <charconv>

namespace tracer {

void TMessageRecord::EndLine() {
  lines_.push_back({lineBegin_, 0, static_cast<uint32_t>(text_.size())});
  LineRef& line = lines_.back();
  // The name ends at the first '=' (every line has one).
  line.nameLength = static_cast<uint32_t>(std::string_view(text_).substr(line.begin, line.end - line.begin).find('='));
}

void TMessageRecord::AddStrField(std::string_view name, std::string_view value) {
  lineBegin_ = static_cast<uint32_t>(text_.size());
  text_.append(name);
  text_.push_back('=');
  text_.append(value);
  EndLine();
}

void TMessageRecord::AddIntField(std::string_view name, int32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AddStrField(name, std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void TMessageRecord::AddStrField(std::initializer_list<std::string_view> nameParts, std::string_view value) {
  lineBegin_ = static_cast<uint32_t>(text_.size());
  for (std::string_view part : nameParts) text_.append(part);
  text_.push_back('=');
  text_.append(value);
  EndLine();
}

void TMessageRecord::AddUIntField(std::initializer_list<std::string_view> nameParts, uint32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AddStrField(nameParts, std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

std::string_view TMessageRecord::Line(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return std::string_view(text_).substr(line.begin, line.end - line.begin);
}

std::string_view TMessageRecord::Name(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return std::string_view(text_).substr(line.begin, line.nameLength);
}

std::string_view TMessageRecord::Value(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return std::string_view(text_).substr(line.begin + line.nameLength + 1, line.end - line.begin - line.nameLength - 1);
}

int TMessageRecord::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (Name(i) == name) return i;
  }
  return -1;
}

std::string TMessageRecord::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : std::string(Value(index));
}

std::string TMessageRecord::Text(std::string_view separator) const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text.append(Line(i));
    text.append(separator);
  }
  return text;
}

}  // namespace tracer
