// PostgreSQL DDL of the message tables, from the same schema model as the Firebird DDL: table
// tbmes_<name> (lower case), the same columns with lower-case names, partitioned by day on
// LocalTime (the partitions come from tracer_make_day_partitions of db/postgresql.sql), an index
// on (controllerid, localtime). With Citus, every table is distributed by its controller column
// and co-located with the call table.
#pragma once

#include <string>
#include <vector>

#include "schema_model.h"

namespace tracer::schema {

std::string PgTableName(const std::string& message);  // tbmes_<name in lower case>

// Column definitions in order, e.g. "\"cic\" INTEGER".
std::vector<std::string> PgColumnDefinitions(const MessageTable& table);

// The statements of one table / all tables, each ended with ";" and a line end.
std::string PgTableDdl(const MessageTable& table);
std::string PgTablesDdl(const std::vector<MessageTable>& tables);

// The Citus statements that distribute the tables (run after the tables exist): controllers as a
// reference table; calls, journal positions and every message table by controller, co-located.
std::string PgCitusDdl(const std::vector<MessageTable>& tables);

}  // namespace tracer::schema
