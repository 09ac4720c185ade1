// DDL of the message tables.
#include "schema_ddl.h"

namespace tracer::schema {

namespace {

// Turns the columns that TableColumns lists into Firebird statements. TablesDdl puts a comment
// before each table and appends TableDdl, which writes CREATE TABLE from ColumnDefinitions and
// then the index. The functions only build text; running it is left to the caller.
std::string TypeText(const TableColumn& c) {
  switch (c.type) {
    case ColumnType::SmallInt:
      return "SMALLINT";
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::BigInt:
      return "BIGINT";
    case ColumnType::Bytes:
      return "BLOB SUB_TYPE 0";
    case ColumnType::Timestamp:
      return "TIMESTAMP";
    case ColumnType::VarChar:
      // A length of zero or less becomes VARCHAR(1), since SQL has no VARCHAR(0).
      return "VARCHAR(" + std::to_string(c.length > 0 ? c.length : 1) + ")";
  }
  return {};
}

}  // namespace

std::vector<std::string> ColumnDefinitions(const MessageTable& table) {
  std::vector<std::string> definitions;
  for (const TableColumn& c : TableColumns(table))
    definitions.push_back("\"" + c.name + "\" " + TypeText(c));
  return definitions;
}

std::string TableDdl(const MessageTable& table) {
  std::string ddl = "CREATE TABLE " + TableName(table.name) + " (\n";
  const std::vector<std::string> columns = ColumnDefinitions(table);
  for (size_t i = 0; i < columns.size(); ++i)
    ddl += "  " + columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  ddl += ");\n";
  // The quoted LOCALTIME has to match the upper-case column name from TableColumns exactly.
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
