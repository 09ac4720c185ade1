// What the message database needs to know about a catalogue: one table per message, named after
// the message, with the common record columns, the columns of its catalogue (routing label and
// CIC for SS7, call reference for ISDN) and one column per decoded parameter field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tracer::schema {

enum class CatalogueKind { SS7, ISDN };

enum class ColumnType { SmallInt, Integer, BigInt, Timestamp, VarChar, Bytes };

struct Column {
  std::string line_name;  // the record line that fills it (its column name is MakeFieldName of it)
  ColumnType type;
  int length = 0;    // VarChar only
  std::string file;  // where the name comes from (problems name it)
};

struct MessageTable {
  std::string name;  // the message name: Table line value, table TBMES_<name>
  CatalogueKind kind;
  std::string file;            // the catalogue's Messages.ini
  std::vector<Column> fields;  // parameter fields, in record order
};

// The columns every table has before its fields: the common record lines, then those of the
// message's catalogue.
std::vector<Column> FixedColumns(CatalogueKind kind);

// A column of a message table as the DDL makes it: its upper-case name (MakeFieldName of the
// line), type and length.
struct TableColumn {
  std::string name;
  ColumnType type;
  int length = 0;
};

// Every column of a message table in order: the fixed columns, the fields (a name that repeats
// an earlier one is left out), then CALL_ID (the call the message belongs to, NULL for none) and
// RAWFRAME (the frame's payload octets as received).
std::vector<TableColumn> TableColumns(const MessageTable& table);

// The table identifier and the index on LocalTime of a message.
std::string TableName(const std::string& message);
std::string LocalTimeIndexName(const std::string& message);

inline constexpr size_t kMaxIdentifierLength = 31;  // Firebird 3
// Room for the UnknownParameters line: a few unknown parameters of full length.
inline constexpr int kUnknownParametersLength = 2000;

// Letters, digits, '_' and '$' only (at least one).
bool ValidIdentifierText(std::string_view name);

// Throws std::invalid_argument naming the text unless it is a login name: a letter, then letters,
// digits, '_' or '$', max_length characters at most.
void CheckLoginName(std::string_view name, size_t max_length);

}  // namespace tracer::schema
