// DDL of the message tables.
#include "schema_ddl.h"

#include <set>

#include "common/field_name.h"
#include "common/string_list.h"

namespace tracer::schema {

namespace {

std::string TypeText(const Column& c) {
  switch (c.type) {
    case ColumnType::SmallInt:
      return "SMALLINT";
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Timestamp:
      return "TIMESTAMP";
    case ColumnType::VarChar:
      return "VARCHAR(" + std::to_string(c.length > 0 ? c.length : 1) + ")";
  }
  return {};
}

}  // namespace

std::vector<std::string> ColumnDefinitions(const MessageTable& table) {
  std::vector<std::string> definitions;
  std::set<std::string> seen;
  auto add = [&](const Column& c) {
    const std::string name = UpperCase(MakeFieldName(c.line_name));
    if (name.empty() || !seen.insert(name).second) return;
    definitions.push_back("\"" + name + "\" " + TypeText(c));
  };
  for (const Column& c : FixedColumns(table.kind)) add(c);
  for (const Column& c : table.fields) add(c);
  // The call the message belongs to (TBCALLS), NULL for a message of no call.
  if (seen.insert("CALL_ID").second) definitions.push_back("\"CALL_ID\" BIGINT");
  // The frame's payload octets as received (a blob: frames of any length the link accepts).
  if (seen.insert("RAWFRAME").second) definitions.push_back("\"RAWFRAME\" BLOB SUB_TYPE 0");
  return definitions;
}

std::string TableDdl(const MessageTable& table) {
  std::string ddl = "CREATE TABLE " + TableName(table.name) + " (\n";
  const std::vector<std::string> columns = ColumnDefinitions(table);
  for (size_t i = 0; i < columns.size(); ++i)
    ddl += "  " + columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  ddl += ");\n";
  ddl += "CREATE INDEX " + LocalTimeIndexName(table.name) + " ON " + TableName(table.name) +
         " (\"LOCALTIME\");\n";
  return ddl;
}

std::string TablesDdl(const std::vector<MessageTable>& tables) {
  std::string ddl;
  for (const MessageTable& t : tables) {
    std::string name = t.name;
    for (size_t at = name.find("*/"); at != std::string::npos; at = name.find("*/"))
      name.replace(at, 2, "* /");
    ddl += "\n/* " + std::string(t.kind == CatalogueKind::SS7 ? "SS7" : "ISDN") + " message " +
           name + " */\n";
    ddl += TableDdl(t);
  }
  return ddl;
}

}  // namespace tracer::schema
