// A borrowed, ordered view of one message record's lines, as the store reads it. Built from the
// typed lines of a decoded record (with the name table their field ids come from), from
// (name, value) lines, (name, value) string pairs or "Name=Value" text lines; the source must
// outlive it. Lines without field ids are bound by name.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/typed_field.h"

namespace tracer {

class RecordView {
 public:
  // Typed lines whose ids come from `names` (null: the lines carry no ids).
  RecordView(std::span<const RecordLine> lines, const FieldNameTable* names)
      : lines_(lines), names_(names) {}
  explicit RecordView(std::span<const RecordLine> lines)
      : owned_(lines.begin(), lines.end()), lines_(owned_) {
    for (RecordLine& line : owned_) line.Id = kNoFieldId;
  }
  explicit RecordView(std::span<const std::pair<std::string, std::string>> fields);
  // Each text line is split at its first '='; a line without one has an empty name.
  explicit RecordView(std::span<const std::string> text_lines);
  RecordView(const RecordView&) = delete;
  RecordView& operator=(const RecordView&) = delete;

  std::span<const RecordLine> Lines() const { return lines_; }
  // The table the field ids of the lines come from; null when the lines carry no ids.
  const FieldNameTable* Names() const { return names_; }
  // Value of the first line with that name, names compared without regard to case; empty if none.
  std::string_view Value(std::string_view name) const;
  // The first line with that name (compared as Value does), or null.
  const RecordLine* Find(std::string_view name) const;
  // The record as text: its lines as "Name=Value", each followed by CR LF.
  std::string Text() const;

 private:
  std::vector<RecordLine> owned_;  // lines made by the view itself
  std::span<const RecordLine> lines_;
  const FieldNameTable* names_ = nullptr;
  std::span<const std::string> text_lines_;  // set when built from text lines
};

}  // namespace tracer
