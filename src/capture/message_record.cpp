/*
 * Keeps a record as one growing character buffer plus a list of line references that hold offsets
 * into it. The Add methods turn their value into text and end in AddLine, which writes
 * "name=value", interns the name and stores the reference. Readers build their views from the
 * offsets on each call, so a view taken earlier may dangle once a later Add has made the buffer
 * move.
 */
#include "capture/message_record.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/date_time.h"
#include "common/hex_string.h"

namespace tracer {

namespace {
inline char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}
}  // namespace

// Only the first used_ characters of text_ are filled; the rest is room. Growth at least doubles
// the buffer, so many short lines cause few reallocations: with 256 characters of room, 250 used
// and n = 20, it becomes max(270, 768) = 768. The returned pointer holds only until the next
// Append.
char* TMessageRecord::Append(size_t n) {
  if (used_ + n > text_.size()) text_.resize(std::max(used_ + n, 2 * text_.size() + 256));
  char* out = text_.data() + used_;
  used_ += n;
  return out;
}

void TMessageRecord::AddLine(std::initializer_list<std::string_view> nameParts,
                             std::string_view value, FieldKind kind, int64_t number, double days) {
  size_t nameLength = 0;
  for (std::string_view part : nameParts) nameLength += part.size();
  // Taken before Append, which moves used_ past the new line.
  const size_t begin = used_;
  char* out = Append(nameLength + 1 + value.size());
  for (std::string_view part : nameParts) out = Put(out, part);
  *out++ = '=';
  Put(out, value);
  LineRef line{static_cast<uint32_t>(begin),
               static_cast<uint32_t>(nameLength),
               static_cast<uint32_t>(used_),
               kind,
               kNoFieldId,
               number,
               days};
  // A name given as "a=b" with the value "c" is written as "a=b=c" and reads back as name "a" and
  // value "b=c", so a typed number would no longer match the text.
  const size_t name = NameLength(line);
  // An '=' inside the name moves text into the value: the value is then only text.
  if (name != nameLength) line.kind = FieldKind::Text;
  // The id belongs to the name as it reads back, so it is interned from the written text, after
  // any early '=' has cut it.
  line.id = names_.Intern(TextView().substr(begin, name));
  lines_.push_back(line);
}

// The search stops at the given name's length, so an '=' in the value is not taken for the
// separator.
size_t TMessageRecord::NameLength(const LineRef& line) const {
  // The name ends at the first '=': an '=' inside the name that was given ends it early.
  const size_t eq = TextView().substr(line.begin, line.nameLength).find('=');
  return eq == std::string_view::npos ? line.nameLength : eq;
}

void TMessageRecord::AddStrField(std::string_view name, std::string_view value) {
  AddLine({name}, value);
}

void TMessageRecord::AddIntField(std::string_view name, int32_t value) {
  // The longest 32-bit value, "-2147483648", has 11 characters, so the conversion cannot run out
  // of room.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AddLine({name}, std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
          FieldKind::Integer, value);
}

void TMessageRecord::AddStrField(std::initializer_list<std::string_view> nameParts,
                                 std::string_view value) {
  AddLine(nameParts, value);
}

void TMessageRecord::AddUIntField(std::initializer_list<std::string_view> nameParts,
                                  uint32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AddLine(nameParts, std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
          FieldKind::Integer, value);
}

// The text is limited to 15 significant digits; the line also carries the unrounded double.
void TMessageRecord::AddTimeField(std::string_view name, double days) {
  AddLine({name}, FormatDayNumber(days), FieldKind::Time, 0, days);
}

void TMessageRecord::AddBytesField(std::string_view name, std::span<const uint8_t> bytes) {
  AddLine({name}, HexText(bytes, false), FieldKind::Bytes);
}

// The span points into typed_, which the next call clears and refills.
std::span<const RecordLine> TMessageRecord::Lines() const {
  typed_.clear();
  for (int i = 0; i < Count(); ++i) {
    const LineRef& line = lines_[static_cast<size_t>(i)];
    typed_.push_back({Name(i), Value(i), line.kind, line.number, line.days, line.id});
  }
  return typed_;
}

std::string_view TMessageRecord::Line(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return TextView().substr(line.begin, line.end - line.begin);
}

std::string_view TMessageRecord::Name(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return TextView().substr(line.begin, NameLength(line));
}

std::string_view TMessageRecord::Value(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  const size_t nameLength = NameLength(line);
  // The 1 skips the '=': "CIC=12" at offset 0 has end 6 and name length 3, so the value starts at
  // 4 and is 2 long.
  return TextView().substr(line.begin + nameLength + 1, line.end - line.begin - nameLength - 1);
}

// A linear search with exact case; of several lines with the same name the first is found.
int TMessageRecord::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (Name(i) == name) return i;
  }
  return -1;
}

// A missing name and a line with an empty value both give an empty string; IndexOfName tells them
// apart.
std::string TMessageRecord::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : std::string(Value(index));
}

// The separator follows the last line too.
std::string TMessageRecord::Text(std::string_view separator) const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text.append(Line(i));
    text.append(separator);
  }
  return text;
}

}  // namespace tracer
