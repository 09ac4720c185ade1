// The message record: the ordered lines that describe one captured frame, each a typed value
// (integer, text, bytes, time) with its field's id, and its "Name=Value" text, which is what
// tracer-decode, the JSON output and the log show. The lines' text lives in one buffer, so a
// record that is cleared and refilled for every frame stops allocating once it has seen its
// largest frame. The record owns the name table of its field ids (see common/typed_field.h):
// the ids stay the same from frame to frame for as long as the record object lives. They are
// given when the record is read as typed lines: a line's id is found by checking the field that
// followed the previous line last time (one comparison of the name), and only when that guess
// fails by the table's hash look-up. Not for readers on several threads at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/typed_field.h"

namespace tracer {

class TMessageRecord {
 public:
  void Clear() {
    used_ = 0;
    lines_.clear();
    resolved_ = 0;
  }
  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }

  // Appends "name=value".
  void AddStrField(std::string_view name, std::string_view value);
  void AddIntField(std::string_view name, int32_t value);
  void AddInt64Field(std::string_view name, int64_t value);
  // Appends a line whose name is the parts joined without separator.
  void AddStrField(std::initializer_list<std::string_view> nameParts, std::string_view value);
  void AddUIntField(std::initializer_list<std::string_view> nameParts, uint32_t value);
  // A point in time as a day number (days since 30 December 1899); shown with 15 digits.
  void AddTimeField(std::string_view name, double days);
  // Octets, shown as packed upper-case hexadecimal.
  void AddBytesField(std::string_view name, std::span<const uint8_t> bytes);

  std::string_view Line(int index) const;           // "name=value"
  std::string_view Name(int index) const;           // text before the first '='
  std::string_view Value(int index) const;          // text after the first '='
  int IndexOfName(std::string_view name) const;     // exact comparison; -1 when absent
  std::string Values(std::string_view name) const;  // value of the first line with that name
  std::string Text(std::string_view separator = "\r\n") const;  // every line ended by separator

  FieldKind Kind(int index) const { return lines_.at(static_cast<size_t>(index)).kind; }
  int64_t Integer(int index) const;  // Integer; 0 for other kinds
  double Days(int index) const;      // Time; 0 for other kinds
  FieldId Id(int index) const;
  const FieldNameTable& Names() const { return names_; }
  // Every line, typed, as the store reads it (valid until the record changes).
  std::span<const RecordLine> Lines() const;

 private:
  struct LineRef {
    uint32_t begin;
    uint32_t nameLength;  // up to the name's first '='
    uint32_t end;
    FieldKind kind;
    FieldId id;
    int64_t number;  // Integer; for Time the bits of the day number
  };
  // Room for n more characters at the end of the text; the buffer only ever grows.
  char* Append(size_t n);
  void AddLine(std::initializer_list<std::string_view> nameParts, std::string_view value,
               FieldKind kind = FieldKind::Text, int64_t number = 0);
  std::string_view TextView() const { return {text_.data(), used_}; }

  std::string text_;  // the lines' characters in text_[0, used_)
  size_t used_ = 0;
  mutable std::vector<LineRef> lines_;
  // Gives the lines added since the last call their field ids.
  void ResolveIds() const;

  // The field ids are given when the record is read as typed lines (Id, Lines), so a record
  // that is only shown (tracer-decode) never looks names up.
  mutable FieldNameTable names_;
  // next_[0]: the id of the first line of the last record; next_[id + 1]: the id of the line that
  // last followed a line of field id.
  mutable std::vector<FieldId> next_;
  mutable size_t resolved_ = 0;            // lines_[0, resolved_) have their ids
  mutable std::vector<RecordLine> typed_;  // Lines(), reused
};

}  // namespace tracer
