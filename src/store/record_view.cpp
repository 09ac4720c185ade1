// Ordered view of a message record's lines.
#include "store/record_view.h"

#include "common/string_list.h"

namespace tracer {

// Gives the different sources of a record one shape, a span of name/value lines that lookup and
// text output walk in order. The constructors here fill owned_ with views into the caller's
// strings, copying no characters, then point lines_ at it. Find scans from the front, so the first
// of several equal names wins, and Value rests on it.
RecordView::RecordView(std::span<const std::pair<std::string, std::string>> fields) {
  owned_.reserve(fields.size());
  for (const auto& [name, value] : fields) owned_.push_back({name, value});
  lines_ = owned_;
}

RecordView::RecordView(std::span<const std::string> text_lines) : text_lines_(text_lines) {
  owned_.reserve(text_lines.size());
  for (const std::string& line : text_lines) {
    const size_t eq = line.find('=');
    std::string_view text(line);
    // "A=B=C" gives name "A" and value "B=C"; a line without '=' still takes an entry, so
    // positions match the source lines.
    if (eq == std::string::npos)
      owned_.push_back({{}, {}});
    else
      owned_.push_back({text.substr(0, eq), text.substr(eq + 1)});
  }
  lines_ = owned_;
}

const RecordLine* RecordView::Find(std::string_view name) const {
  // The length first, here: most lines differ in it, and the text compare is out of line.
  for (const RecordLine& line : lines_)
    if (line.Name.size() == name.size() && SameText(line.Name, name)) return &line;
  return nullptr;
}

std::string_view RecordView::Value(std::string_view name) const {
  const RecordLine* line = Find(name);
  return line == nullptr ? std::string_view() : line->Value;
}

std::string RecordView::Text() const {
  std::string text;
  // The source lines are used because a line without '=' kept none of its text in owned_.
  if (!text_lines_.empty()) {
    for (const std::string& line : text_lines_) text.append(line).append("\r\n");
    return text;
  }
  for (const RecordLine& line : lines_)
    text.append(line.Name).append("=").append(line.Value).append("\r\n");
  return text;
}

}  // namespace tracer
