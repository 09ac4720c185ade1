/*
 * Writes a record to a stream in one of three layouts, each by walking its lines by index, so the
 * output keeps the record's order. The JSON writer sends names and values alike through one string
 * escaper. The table counter holds totals between calls and prints nothing until it is asked to
 * write.
 */
#include "record_output.h"

#include <cstdio>

namespace tracer::decode_tool {

void WriteRecordLines(std::ostream& out, const TMessageRecord& record) {
  for (int i = 0; i < record.Count(); ++i) out << record.Line(i) << '\n';
  out << '\n';
}

void WriteJsonString(std::ostream& out, std::string_view text) {
  out << '"';
  for (char ch : text) {
    // Where char is signed, octet 0xE9 would be negative, pass the c < 0x20 test and be printed as
    // FFFFFFE9.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out << escaped;
        } else {
          out << ch;
        }
    }
  }
  out << '"';
}

void WriteRecordJson(std::ostream& out, const TMessageRecord& record) {
  out << '{';
  for (int i = 0; i < record.Count(); ++i) {
    if (i > 0) out << ',';
    WriteJsonString(out, record.Name(i));
    out << ':';
    WriteJsonString(out, record.Value(i));
  }
  out << "}\n";
}

void WriteRecordFields(std::ostream& out, const TMessageRecord& record,
                       const std::vector<std::string>& names) {
  // One pass over the lines: each line's name is found once and compared with the few columns.
  thread_local std::vector<std::string> columns;
  // The vector outlives the call to reuse its storage, so each column must be emptied here or it
  // would keep the last record's values.
  columns.assign(names.size(), std::string());
  for (int i = 0; i < record.Count(); ++i) {
    const std::string_view name = record.Name(i);
    for (size_t column = 0; column < names.size(); ++column) {
      if (name != names[column]) continue;
      if (!columns[column].empty()) columns[column] += ',';
      columns[column] += record.Value(i);
    }
  }
  for (size_t column = 0; column < columns.size(); ++column) {
    if (column > 0) out << '\t';
    out << columns[column];
  }
  out << '\n';
}

void TTableCounter::Add(const TMessageRecord& record) {
  const int line = record.IndexOfName("Table");
  const std::string_view table = line < 0 ? std::string_view("-") : record.Value(line);
  // The map's std::less<> lets find take the string_view; a std::string is built just for a
  // table's first record.
  if (auto it = counts_.find(table); it != counts_.end()) {
    ++it->second;
  } else {
    counts_.emplace(std::string(table), 1);
  }
}

void TTableCounter::Write(std::ostream& out) const {
  for (const auto& [table, count] : counts_) out << table << '\t' << count << '\n';
}

}  // namespace tracer::decode_tool
