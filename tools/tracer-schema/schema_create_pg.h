// Creating the objects of a message database in an existing PostgreSQL database (made by its
// administrator with CREATE DATABASE): the fixed objects of db/postgresql.sql, the message
// tables, their day partitions from yesterday on, and the controllers given on the command line,
// all in one transaction (nothing is left half made).
#pragma once

#include <string>
#include <vector>

#include "schema_create.h"

namespace tracer::schema {

// Whether a DBFile names a PostgreSQL database (postgresql:// or postgres://).
bool IsPostgresUri(std::string_view db_file);

// Days after today whose partitions are made (with those of yesterday and today); the service
// makes the next ones as days pass.
inline constexpr int kPartitionDaysAhead = 3;

// A non-empty password goes beside the URI; else libpq's sources (PGPASSWORD, PGPASSFILE).
// Returns the number of partitions made. Throws pg::Error.
int CreatePgMessageDatabase(const std::string& uri, const std::string& password,
                            const std::string& fixed_sql, const std::string& tables_ddl,
                            const std::vector<ControllerEntry>& controllers);

}  // namespace tracer::schema
