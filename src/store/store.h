// The message store: the single Firebird connection of the worker, the controller procedures,
// the column-type cache of the active message tables and the insertion of message records.
//
// All operations are module-level functions over one store. Each public operation holds the
// recursive database lock for its whole run; none of them throws: results are 0 / -1 (or the
// documented values) and failures are written to the service log. Settings are read from the
// globals of platform/settings.h (DBFile, DBUser, DBPass, DBLang, DBTime, Protocol,
// ActiveMessages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_view.h"

namespace tracer {

// Lifecycle: DBInit before any other operation, DBDone after the last.
void DBInit();
void DBDone();

// Connection. DBOpen and DBClose are the inner steps of the operations (lock held by the caller).
int DBOpen();
int DBClose();
bool DBReconnectIfNeeded();

// Controller procedures.
int DBGetControllerID(std::string_view mac, std::string_view server_address);
int DBConnect(int32_t controller_id, int32_t recovery_mode);
int DBDisconnect(int32_t controller_id);

// Message tables.
bool IsActiveMessage(const RecordView& record);
int DBGetTableFieldsData();
int GetFieldDataType(std::string_view table, std::string_view name);
std::string GetMessageTable(const RecordView& record);

// One value of an insert statement.
struct InsertValue {
  enum Kind { LocalTime, Null, Text } kind;
  std::string_view text;  // the line's value (Text)
};
struct InsertStatement {
  std::string table;                 // the record's Table value, unchanged
  std::vector<std::string> columns;  // MakeFieldName of each stored line, in record order
  std::vector<InsertValue> values;   // one per column
  std::string sql;                   // statement text with one parameter per column
};
// Builds the statement for a record (caller holds the lock). Throws std::invalid_argument when the
// table identifier TBMES_<Table> holds characters other than letters, digits, '_' and '$'.
InsertStatement BuildInsertSQL(const RecordView& record);
int DBStoreMessage(const RecordView& record);

// The column-type cache, "<TABLE>:<COLUMN>=<type code>|<type name>" lines in load order.
std::vector<std::string> ColumnTypeCacheLines();

}  // namespace tracer
