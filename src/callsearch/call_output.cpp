// Call search rows as JSON, CSV and a text table.
#include "callsearch/call_output.h"

#include <algorithm>

#include "common/ascii_case.h"
#include "common/json_text.h"

namespace tracer::callsearch {

namespace {

// Renders search rows as JSON, CSV or aligned text. All three forms walk ResultColumns() and read
// the cell at the same index, so a row must hold a cell for each column, in that order. NULL and
// empty text stay distinct in JSON but look the same in CSV. Only CSV cell values pass through the
// quoting helper; header names go out as they are.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string CallsJson(const std::vector<CallRow>& rows) {
  const std::vector<CallColumn>& columns = ResultColumns();
  std::string out = "[";
  for (size_t r = 0; r < rows.size(); ++r) {
    out += r ? ",\n{" : "\n{";
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ",";
      AppendJsonString(out, AsciiLower(columns[c].name));
      out += ":";
      const std::optional<std::string>& v = rows[r][c];
      // Integer cells go out unquoted, so their text must already be a valid JSON number.
      if (!v)
        out += "null";
      else if (columns[c].kind == CallColumn::Integer)
        out += *v;
      else
        AppendJsonString(out, *v);
    }
    out += "}";
  }
  // No rows gives "[]"; otherwise the bracket closes on its own line.
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

std::string CallsCsv(const std::vector<CallRow>& rows) {
  const std::vector<CallColumn>& columns = ResultColumns();
  std::string out;
  for (size_t c = 0; c < columns.size(); ++c) out += (c ? "," : "") + std::string(columns[c].name);
  out += "\n";
  for (const CallRow& row : rows) {
    for (size_t c = 0; c < columns.size(); ++c)
      out += (c ? "," : "") + (row[c] ? CsvField(*row[c]) : std::string());
    out += "\n";
  }
  return out;
}

std::string CallsTable(const std::vector<CallRow>& rows) {
  const std::vector<CallColumn>& columns = ResultColumns();
  std::vector<size_t> width(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    width[c] = columns[c].name.size();
    // The 1 is the length of the "-" shown for NULL. Widths cover the header and every cell in
    // bytes, so the pad subtraction below cannot wrap around.
    for (const CallRow& row : rows) width[c] = std::max(width[c], row[c] ? row[c]->size() : 1);
  }
  std::string out;
  const auto line = [&](auto cell) {
    std::string text;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string value = cell(c);
      const std::string pad(width[c] - value.size(), ' ');
      // Numbers to the right, text to the left.
      text +=
          (c ? "  " : "") + (columns[c].kind == CallColumn::Integer ? pad + value : value + pad);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  line([&](size_t c) { return std::string(columns[c].name); });
  for (const CallRow& row : rows) line([&](size_t c) { return row[c] ? *row[c] : "-"; });
  out += std::to_string(rows.size()) + (rows.size() == 1 ? " call\n" : " calls\n");
  return out;
}

}  // namespace tracer::callsearch
