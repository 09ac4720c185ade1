// The rights of a tracer's login on a PostgreSQL message database, and nothing more: INSERT on
// every message table (COPY goes through the partitioned table, whose partitions need no grant),
// SELECT, INSERT and UPDATE on the journal position and the call table (their upserts and the
// reads at start), EXECUTE on the controller functions and on the day partition functions. Those
// functions run with the schema owner's rights (SECURITY DEFINER, db/postgresql.sql), so the login
// makes and drops day partitions and deletes old calls through them without any right to create,
// drop or delete itself. The login must exist (CREATE ROLE ... LOGIN PASSWORD ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/pg_client.h"

namespace tracer::schema {

// The role name as PostgreSQL keeps an unquoted one (lower case). Throws std::invalid_argument
// naming the text unless it is an identifier: a letter, then letters, digits, '_' or '$', 63 at
// most.
std::string PgLoginIdentifier(std::string_view name);

// The GRANT statements for the role on the message tables given (lower-case names) and on the
// journal position and call tables when the database has them.
std::vector<std::string> PgGrantStatements(const std::string& role,
                                           const std::vector<std::string>& message_tables,
                                           bool journal_table, bool calls_table);

struct PgGrantSummary {
  std::string login;
  size_t message_tables = 0;
  bool journal_table = false;
  bool calls_table = false;
};

// Gives the role its rights on every message table of the connection's schema, in one
// transaction unless one is open already (then in it). Throws pg::Error (a role that does not
// exist is named with what to do).
PgGrantSummary GrantToPgLogin(pg::Connection& connection, std::string_view name);

}  // namespace tracer::schema
