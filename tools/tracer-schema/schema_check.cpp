// Catalogue checks for the message database.
#include "schema_check.h"

#include <map>

#include "common/field_name.h"
#include "common/string_list.h"

namespace tracer::schema {

namespace {

// Collects what is wrong with the names and sizes of message tables and returns it as a list
// instead of stopping at the first problem. CheckTables takes each table in turn: its name alone,
// its name against the other tables, its columns against each other, then its row size. RowSize
// adds up ColumnBytes over the fixed and the catalogue columns, and FormatProblem makes one line
// of text from one result. Nothing is kept between calls.
size_t ColumnBytes(const Column& column) {
  switch (column.type) {
    case ColumnType::SmallInt:
      return 2;
    case ColumnType::Integer:
      return 4;
    case ColumnType::BigInt:
    case ColumnType::Timestamp:
    case ColumnType::Bytes:  // a blob's id in the row
      return 8;
    case ColumnType::VarChar:
      // The two extra bytes hold the length, so a VARCHAR(30) counts as 32.
      return static_cast<size_t>(column.length) + 2;
  }
  return 0;
}

const char* KindName(CatalogueKind kind) {
  return kind == CatalogueKind::SS7 ? "SS7" : "ISDN";
}

}  // namespace

std::string FormatProblem(const Problem& p) {
  std::string text = p.file + ": message " + p.message;
  if (!p.column.empty()) text += ", column " + p.column;
  return text + ": " + p.text;
}

size_t RowSize(const MessageTable& table) {
  size_t size = 0;
  // Before UnknownParameters the fixed columns take 42 bytes for SS7 (26 shared and 16 of its own)
  // and 32 for ISDN (26 and 6).
  for (const Column& c : FixedColumns(table.kind)) size += ColumnBytes(c);
  for (const Column& c : table.fields) size += ColumnBytes(c);
  return size;
}

std::vector<Problem> CheckTables(const std::vector<MessageTable>& tables) {
  std::vector<Problem> problems;
  for (size_t i = 0; i < tables.size(); ++i) {
    const MessageTable& t = tables[i];
    // An empty column marks a problem of the whole message; FormatProblem then leaves out the
    // column part.
    auto report = [&](const std::string& column, const std::string& text) {
      problems.push_back({t.file, t.name, column, text});
    };

    if (!ValidIdentifierText(t.name))
      report({}, "the name is not a table identifier (letters, digits, '_' and '$' only)");
    else if (TableName(t.name).size() > kMaxIdentifierLength)
      report({}, "table name " + TableName(t.name) + " is longer than " +
                     std::to_string(kMaxIdentifierLength) + " characters");

    // Runs over all pairs, not just the later tables, because the test has a direction: only t's
    // name is looked for at the end of the other name.
    for (size_t j = 0; j < tables.size(); ++j) {
      if (i == j) continue;
      const MessageTable& other = tables[j];
      const bool same = other.name == t.name;
      if (same && j < i) continue;  // a name given twice is reported once
      // The size test comes first so that the subtraction cannot wrap below zero. For CALL against
      // XCALL it compares from position 1.
      if (other.name.size() >= t.name.size() &&
          other.name.compare(other.name.size() - t.name.size(), t.name.size(), t.name) == 0)
        report({}, std::string(same ? "the same name as" : "the end of") + " message " +
                       other.name + " (" + KindName(other.kind) + ", " + other.file + ")");
    }

    std::map<std::string, std::string> seen;  // column -> line name
    // Starting with the fixed columns makes a catalogue field that repeats one of them a problem
    // too.
    for (const Column& c : FixedColumns(t.kind))
      seen.emplace(UpperCase(MakeFieldName(c.line_name)), c.line_name);
    for (const Column& c : t.fields) {
      // Names are compared as TableColumns makes them, since it silently drops a column whose
      // final name is already taken.
      const std::string column = UpperCase(MakeFieldName(c.line_name));
      auto field_problem = [&](const std::string& text) {
        problems.push_back({c.file.empty() ? t.file : c.file, t.name, c.line_name, text});
      };
      // A failed emplace keeps the first entry, so a third field of that name is also reported
      // against the first.
      const auto [it, fresh] = seen.emplace(column, c.line_name);
      if (!fresh) field_problem("column " + column + " is also the column of " + it->second);
    }

    if (RowSize(t) > kMaxRowSize)
      report({}, "a row takes " + std::to_string(RowSize(t)) + " bytes, more than " +
                     std::to_string(kMaxRowSize));
  }
  return problems;
}

}  // namespace tracer::schema
