// The fixed columns and identifiers of the message tables.
#include "schema_model.h"

#include <set>
#include <stdexcept>
#include <string>

#include "common/field_name.h"
#include "common/string_list.h"

namespace tracer::schema {

// Defines the columns and names that the checks, both DDL writers and the grants share.
// FixedColumns gives the columns each message of a kind has, and TableColumns joins them with the
// catalogue's fields and two closing columns under their final names. The rest builds table and
// index names and tests identifiers. Since all of them work from these functions, a change here
// alters the tables of both databases.
std::vector<Column> FixedColumns(CatalogueKind kind) {
  std::vector<Column> columns{
      {"ControllerID", ColumnType::Integer, 0, {}}, {"LocalTime", ColumnType::Timestamp, 0, {}},
      {"SignalType", ColumnType::SmallInt, 0, {}},  {"SystemType", ColumnType::SmallInt, 0, {}},
      {"Milliseconds", ColumnType::Integer, 0, {}}, {"Direction", ColumnType::SmallInt, 0, {}},
      {"Channel", ColumnType::Integer, 0, {}},
  };
  if (kind == CatalogueKind::SS7) {
    columns.push_back({"OPC", ColumnType::Integer, 0, {}});
    columns.push_back({"DPC", ColumnType::Integer, 0, {}});
    columns.push_back({"SLS_SLC", ColumnType::SmallInt, 0, {}});
    columns.push_back({"NetworkIndicator", ColumnType::SmallInt, 0, {}});
    columns.push_back({"CIC", ColumnType::Integer, 0, {}});
  } else {
    columns.push_back({"CallReference__Value", ColumnType::Integer, 0, {}});
    columns.push_back({"CallReference__Direction", ColumnType::SmallInt, 0, {}});
  }
  // "code:hex" pairs of the parameters the catalogue does not know.
  columns.push_back({"UnknownParameters", ColumnType::VarChar, kUnknownParametersLength, {}});
  return columns;
}

std::vector<TableColumn> TableColumns(const MessageTable& table) {
  std::vector<TableColumn> columns;
  std::set<std::string> seen;
  auto add = [&](std::string name, ColumnType type, int length) {
    // The first column of a name wins: in an SS7 table a field whose name becomes CIC is dropped
    // and the fixed CIC stays. The insert has to come before the name is moved from in the next
    // line.
    if (name.empty() || !seen.insert(name).second) return;
    columns.push_back({std::move(name), type, length});
  };
  // Fixed columns go first, which sets both their place in the table and their precedence over
  // fields of the same name.
  for (const Column& c : FixedColumns(table.kind))
    add(UpperCase(MakeFieldName(c.line_name)), c.type, c.length);
  for (const Column& c : table.fields) add(UpperCase(MakeFieldName(c.line_name)), c.type, c.length);
  add("CALL_ID", ColumnType::BigInt, 0);
  add("RAWFRAME", ColumnType::Bytes, 0);
  return columns;
}

std::string TableName(const std::string& message) {
  // The name is not checked here; CheckTables reports those that do not make an identifier.
  return "TBMES_" + message;
}

bool ValidIdentifierText(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ranges keep the test independent of the locale, so accented letters are refused. A
    // leading digit passes, since TableName puts letters before it.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

void CheckLoginName(std::string_view name, size_t max_length) {
  const bool letter_first =
      !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  // Adds the rule that ValidIdentifierText lacks: 1abc passes there but is refused here, because a
  // login has no prefix.
  if (!letter_first || !ValidIdentifierText(name) || name.size() > max_length)
    throw std::invalid_argument(
        "user name '" + std::string(name) +
        "' is not an identifier (a letter, then letters, digits, '_' or '$', at most " +
        std::to_string(max_length) + " characters)");
}

std::string LocalTimeIndexName(const std::string& message) {
  // The prefix is as long as that of TableName, so the length check on the table name holds for
  // the index name too.
  return "IXMES_" + message;
}

}  // namespace tracer::schema
