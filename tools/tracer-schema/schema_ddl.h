// Firebird DDL of the message tables: CREATE TABLE TBMES_<name> with the fixed columns and one
// column per parameter field (quoted upper-case identifiers), and an index on LOCALTIME.
#pragma once

#include <string>
#include <vector>

#include "schema_model.h"

namespace tracer::schema {

// Column definitions of a table in order, e.g. "\"CIC\" INTEGER"; a column that repeats an
// earlier one is left out.
std::vector<std::string> ColumnDefinitions(const MessageTable& table);

// The statements of one table, each ended with ";" and a line end.
std::string TableDdl(const MessageTable& table);
std::string TablesDdl(const std::vector<MessageTable>& tables);

}  // namespace tracer::schema
