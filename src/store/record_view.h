// A borrowed, ordered view of one message record's Name=Value lines, as the store reads it.
// Built from (name, value) lines, (name, value) string pairs or "Name=Value" text lines; the
// source must outlive it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracer {

struct RecordLine {
  std::string_view Name;
  std::string_view Value;
};

class RecordView {
 public:
  explicit RecordView(std::span<const RecordLine> lines) : lines_(lines.begin(), lines.end()) {}
  explicit RecordView(std::span<const std::pair<std::string, std::string>> fields);
  // Each text line is split at its first '='; a line without one has an empty name.
  explicit RecordView(std::span<const std::string> text_lines);

  std::span<const RecordLine> Lines() const { return lines_; }
  // Value of the first line with that name, names compared without regard to case; empty if none.
  std::string_view Value(std::string_view name) const;
  // The record as text: its lines as "Name=Value", each followed by CR LF.
  std::string Text() const;

 private:
  std::vector<RecordLine> lines_;
  std::span<const std::string> text_lines_;  // set when built from text lines
};

}  // namespace tracer
