// Creating the objects of a message database in an existing PostgreSQL database (made by its
// administrator with CREATE DATABASE): the fixed objects of db/postgresql.sql, the message
// tables, their day partitions from yesterday on, and the controllers given on the command line,
// all in one transaction (nothing is left half made).
#pragma once

#include <string>
#include <vector>

#include "schema_create.h"
#include "store/pg_partitions.h"

namespace tracer::schema {

// Partitions are made for yesterday, today and kPartitionDaysAhead days after (the service's own
// number, store/pg_partitions.h); the service makes the next ones as days pass.

// A non-empty password goes beside the URI; else libpq's sources (PGPASSWORD, PGPASSFILE). A
// non-empty grant_user (an existing role) gets a tracer's rights in the same transaction
// (schema_grants_pg.h). Returns the number of partitions made. Throws pg::Error.
int CreatePgMessageDatabase(const std::string& uri, const std::string& password,
                            const std::string& fixed_sql, const std::string& tables_ddl,
                            const std::vector<ControllerEntry>& controllers,
                            const std::string& grant_user = {});

}  // namespace tracer::schema
