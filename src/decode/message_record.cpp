/*
 * Stores a record as one growing character buffer, text_, with a LineRef of offsets, kind and
 * number for each line. The Add methods format a value and pass it to AddLine, which writes
 * "name=value" at used_. Reading methods cut views out of the buffer, so a view must not be kept
 * across a later Add, which may move it. Field ids are left unset when a line is added and filled
 * in by ResolveIds when Id or Lines first needs them.
 */
#include "decode/message_record.h"

#include <algorithm>
#include <bit>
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

char* TMessageRecord::Append(size_t n) {
  // used_ marks the filled part and text_.size() the room available. Growing to at least double
  // plus 256 keeps resizes rare: an empty buffer goes to 256 for a short line, then to 768.
  if (used_ + n > text_.size()) text_.resize(std::max(used_ + n, 2 * text_.size() + 256));
  char* out = text_.data() + used_;
  used_ += n;
  return out;
}

// Takes the name in parts so that callers need not join them first. The parts and the value must
// not point into this record's own text, because Append may move the buffer before they are
// copied.
void TMessageRecord::AddLine(std::initializer_list<std::string_view> nameParts,
                             std::string_view value, FieldKind kind, int64_t number) {
  size_t nameLength = 0;
  for (std::string_view part : nameParts) nameLength += part.size();
  const size_t begin = used_;
  char* out = Append(nameLength + 1 + value.size());
  for (std::string_view part : nameParts) out = Put(out, part);
  *out++ = '=';
  Put(out, value);
  // The name ends at its first '=': an '=' inside the name that was given ends it early, and the
  // value is then only text.
  std::string_view name = TextView().substr(begin, nameLength);
  const size_t eq = name.find('=');
  // Name "A=B" with value "C" is stored as "A=B=C" and reads back as name "A" and value "B=C",
  // which no longer matches the typed number.
  if (eq != std::string_view::npos) {
    name = name.substr(0, eq);
    kind = FieldKind::Text;
  }
  lines_.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(name.size()),
                    static_cast<uint32_t>(used_), kind, kNoFieldId, number});
}

// Gives ids to the lines added since the last call; resolved_ is where it left off. Although
// const, it changes lines_, next_ and names_, so threads must not share a record for reading ids
// without a lock.
void TMessageRecord::ResolveIds() const {
  for (size_t i = resolved_; i < lines_.size(); ++i) {
    // Records of one message type give their lines in the same order frame after frame: the
    // field that followed the previous line last time is checked first (one comparison of the
    // name), and only when that guess fails is the name looked up.
    const std::string_view name = Name(static_cast<int>(i));
    // Slot 0 of next_ is for the first line and slot id + 1 for whatever follows that field. Lines
    // A, B, A get ids 0, 1, 0 and leave next_ as 0, 1, 0, so the same sequence later needs no
    // look-up.
    const size_t after = i == 0 ? 0 : size_t{lines_[i - 1].id} + 1;
    FieldId id = after < next_.size() ? next_[after] : kNoFieldId;
    if (id == kNoFieldId || names_.Name(id) != name) {
      id = names_.Intern(name);
      if (after >= next_.size()) next_.resize(after + 1, kNoFieldId);
      // Replaces a wrong guess, so the slot follows the latest order seen.
      next_[after] = id;
    }
    lines_[i].id = id;
  }
  resolved_ = lines_.size();
}

void TMessageRecord::AddStrField(std::string_view name, std::string_view value) {
  AddLine({name}, value);
}

void TMessageRecord::AddIntField(std::string_view name, int32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AddLine({name}, std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
          FieldKind::Integer, value);
}

void TMessageRecord::AddInt64Field(std::string_view name, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no terminating
  // zero, hence the explicit length.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AddLine({name}, std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
          FieldKind::Integer, value);
}

void TMessageRecord::AddStrField(std::initializer_list<std::string_view> nameParts,
                                 std::string_view value) {
  AddLine(nameParts, value);
}

// The number is widened to 64 bits, so 4294967295 stays positive.
void TMessageRecord::AddUIntField(std::initializer_list<std::string_view> nameParts,
                                  uint32_t value) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AddLine(nameParts, std::string_view(digits, static_cast<size_t>(result.ptr - digits)),
          FieldKind::Integer, value);
}

void TMessageRecord::AddTimeField(std::string_view name, double days) {
  // LineRef has a single number slot, so the double is kept there as its bit pattern; Days and
  // Lines cast it back.
  AddLine({name}, FormatDayNumber(days), FieldKind::Time, std::bit_cast<int64_t>(days));
}

void TMessageRecord::AddBytesField(std::string_view name, std::span<const uint8_t> bytes) {
  AddLine({name}, HexText(bytes, false), FieldKind::Bytes);
}

// Gives 0 for a line of another kind, so a time's bit pattern is never returned as a number. An
// index out of range throws.
int64_t TMessageRecord::Integer(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return line.kind == FieldKind::Integer ? line.number : 0;
}

double TMessageRecord::Days(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return line.kind == FieldKind::Time ? std::bit_cast<double>(line.number) : 0;
}

FieldId TMessageRecord::Id(int index) const {
  ResolveIds();
  return lines_.at(static_cast<size_t>(index)).id;
}

// Rebuilds typed_ on each call and returns a view of it, so the next call invalidates the earlier
// span.
std::span<const RecordLine> TMessageRecord::Lines() const {
  ResolveIds();
  typed_.clear();
  for (int i = 0; i < Count(); ++i) {
    const LineRef& line = lines_[static_cast<size_t>(i)];
    const bool time = line.kind == FieldKind::Time;
    typed_.push_back({Name(i), Value(i), line.kind, time ? 0 : line.number,
                      time ? std::bit_cast<double>(line.number) : 0, line.id});
  }
  return typed_;
}

std::string_view TMessageRecord::Line(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return TextView().substr(line.begin, line.end - line.begin);
}

std::string_view TMessageRecord::Name(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  return TextView().substr(line.begin, line.nameLength);
}

std::string_view TMessageRecord::Value(int index) const {
  const LineRef& line = lines_.at(static_cast<size_t>(index));
  const size_t nameLength = line.nameLength;
  // Skips the name and its '=': "Channel=3" has a name length of 7, so the value starts at offset
  // 8 and is 9 - 7 - 1 = 1 character long.
  return TextView().substr(line.begin + nameLength + 1, line.end - line.begin - nameLength - 1);
}

int TMessageRecord::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    // Compared exactly, case included, unlike the look-up in TStringList.
    if (Name(i) == name) return i;
  }
  return -1;
}

// A missing name and an empty value both give an empty string; IndexOfName tells them apart.
std::string TMessageRecord::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : std::string(Value(index));
}

std::string TMessageRecord::Text(std::string_view separator) const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text.append(Line(i));
    // The separator also follows the last line.
    text.append(separator);
  }
  return text;
}

}  // namespace tracer
