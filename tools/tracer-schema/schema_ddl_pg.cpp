// PostgreSQL DDL of the message tables.
#include "schema_ddl_pg.h"

#include "common/ascii_case.h"
#include "store/pg_client.h"

namespace tracer::schema {

namespace {

// Writes the PostgreSQL statements for the message tables from the same TableColumns list that the
// Firebird DDL uses, with names turned to lower case. PgTablesDdl puts a comment before each table
// and appends PgTableDdl, which makes a partitioned table and its index. PgCitusDdl is separate
// text, to be run after those tables and the fixed ones exist.
std::string PgTypeText(const TableColumn& c) {
  switch (c.type) {
    case ColumnType::SmallInt:
      return "SMALLINT";
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::BigInt:
      return "BIGINT";
    case ColumnType::Timestamp:
      return "TIMESTAMP";
    case ColumnType::VarChar:
      return "VARCHAR(" + std::to_string(c.length > 0 ? c.length : 1) + ")";
    case ColumnType::Bytes:
      return "BYTEA";
  }
  return {};
}

// The partition key and the distribution column may not be NULL.
bool NotNull(const std::string& upper_name) {
  // Expects the upper-case names of TableColumns, so the test has to use the name before it is
  // turned to lower case.
  return upper_name == "LOCALTIME" || upper_name == "CONTROLLERID";
}

}  // namespace

std::string PgTableName(const std::string& message) {
  // Quoted identifiers keep their case in PostgreSQL, so lower case here lets unquoted SQL find
  // the same table.
  return AsciiLower(TableName(message));
}

std::vector<std::string> PgColumnDefinitions(const MessageTable& table) {
  std::vector<std::string> definitions;
  for (const TableColumn& c : TableColumns(table))
    definitions.push_back(pg::QuoteIdentifier(AsciiLower(c.name)) + " " + PgTypeText(c) +
                          (NotNull(c.name) ? " NOT NULL" : ""));
  return definitions;
}

std::string PgTableDdl(const MessageTable& table) {
  const std::string name = pg::QuoteIdentifier(PgTableName(table.name));
  std::string ddl = "CREATE TABLE " + name + " (\n";
  const std::vector<std::string> columns = PgColumnDefinitions(table);
  for (size_t i = 0; i < columns.size(); ++i)
    ddl += "  " + columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  // The table itself holds no rows: an insert fails unless a partition covers its localtime.
  ddl += ") PARTITION BY RANGE (\"localtime\");\n";
  // With the controller first, the index serves a search for one controller over a span of time.
  ddl += "CREATE INDEX " + pg::QuoteIdentifier(AsciiLower(LocalTimeIndexName(table.name))) +
         " ON " + name + " (\"controllerid\", \"localtime\");\n";
  return ddl;
}

std::string PgTablesDdl(const std::vector<MessageTable>& tables) {
  std::string ddl;
  for (const MessageTable& t : tables) {
    std::string name = t.name;
    // Keeps the name from closing the SQL comment it is written into; the added space also makes
    // the loop end.
    for (size_t at = name.find("*/"); at != std::string::npos; at = name.find("*/"))
      name.replace(at, 2, "* /");
    ddl += "\n/* " + std::string(t.kind == CatalogueKind::SS7 ? "SS7" : "ISDN") + " message " +
           name + " */\n";
    ddl += PgTableDdl(t);
  }
  return ddl;
}

std::string PgCitusDdl(const std::vector<MessageTable>& tables) {
  // The order matters: tbcalls has to be distributed before the statements that name it in
  // colocate_with.
  std::string ddl =
      "\n/* Citus: controllers on every node; a capture server's calls, journal position and "
      "messages on one node. */\n"
      "SELECT create_reference_table('tbcontrollers');\n"
      "SELECT create_distributed_table('tbcalls', 'controller_id');\n"
      "SELECT create_distributed_table('tbjournalpos', 'controller_id', "
      "colocate_with => 'tbcalls');\n";
  // The table name is a text argument of a function here, so it is quoted as a literal and not as
  // an identifier.
  for (const MessageTable& t : tables)
    ddl += "SELECT create_distributed_table(" + pg::QuoteLiteral(PgTableName(t.name)) +
           ", 'controllerid', colocate_with => 'tbcalls');\n";
  return ddl;
}

}  // namespace tracer::schema
