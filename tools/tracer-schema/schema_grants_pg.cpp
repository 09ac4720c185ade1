// Grants of a tracer's login on a PostgreSQL message database.
#include "schema_grants_pg.h"

#include <libpq-fe.h>

#include <stdexcept>

#include "schema_model.h"

namespace tracer::schema {

namespace {

// Gives a tracer's role its rights on a PostgreSQL message database. GrantToPgLogin checks the
// name and that the role exists, looks up which tables the current schema has, then runs the
// statements of PgGrantStatements. It works alone or inside a transaction the caller has open, and
// in the second case the caller has to commit or roll back. The limit of 63 is PostgreSQL's usual
// identifier length.
constexpr size_t kMaxPgIdentifierLength = 63;

// The functions a tracer calls (all SECURITY DEFINER but tracer_old_day_partitions).
constexpr const char* kFunctions[] = {
    "proc_getcontrolleridbymac(varchar, varchar)",
    "proc_connect(integer, integer)",
    "proc_disconnect(integer)",
    "tracer_make_day_partitions(date, integer)",
    "tracer_old_day_partitions(date)",
    "tracer_drop_day_partition(text, date)",
    "tracer_drop_day_partitions(date)",
    "tracer_delete_old_calls(date, integer)",
};

}  // namespace

std::string PgLoginIdentifier(std::string_view name) {
  const bool letter_first =
      !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  // An empty name already fails letter_first, which tests for it before reading the first
  // character.
  if (!letter_first || !ValidIdentifierText(name) || name.size() > kMaxPgIdentifierLength)
    throw std::invalid_argument(
        "user name '" + std::string(name) +
        "' is not an identifier (a letter, then letters, digits, '_' or '$', at most " +
        std::to_string(kMaxPgIdentifierLength) + " characters)");
  std::string lower(name);
  // Changes only A to Z, whatever the locale; Tracer1 becomes tracer1.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::vector<std::string> PgGrantStatements(const std::string& role,
                                           const std::vector<std::string>& message_tables,
                                           bool journal_table, bool calls_table) {
  // Quoting keeps the case, so the role has to be in lower case already, as PgLoginIdentifier
  // returns it.
  const std::string to = " TO " + pg::QuoteIdentifier(role);
  std::vector<std::string> sql;
  // The entries carry argument types because PostgreSQL tells functions apart by name and
  // arguments; a changed signature has to be changed in the list too.
  for (const char* function : kFunctions)
    sql.push_back("GRANT EXECUTE ON FUNCTION " + std::string(function) + to);
  for (const std::string& table : message_tables)
    sql.push_back("GRANT INSERT ON " + pg::QuoteIdentifier(table) + to);
  if (journal_table) sql.push_back("GRANT SELECT, INSERT, UPDATE ON tbjournalpos" + to);
  if (calls_table) sql.push_back("GRANT SELECT, INSERT, UPDATE ON tbcalls" + to);
  return sql;
}

PgGrantSummary GrantToPgLogin(pg::Connection& connection, std::string_view name) {
  PgGrantSummary summary{PgLoginIdentifier(name)};
  // Asked before any grant, so a missing role gives an error that says what to do.
  if (connection.Query("SELECT 1 FROM pg_roles WHERE rolname = $1", {summary.login}).Rows() == 0)
    throw pg::Error("role " + summary.login + " does not exist: make it first (CREATE ROLE " +
                    summary.login + " LOGIN PASSWORD '...'), then grant");
  // The partitioned message tables of the schema (their partitions need no grant of their own).
  const pg::Result tables = connection.Query(
      "SELECT c.relname FROM pg_partitioned_table p JOIN pg_class c ON c.oid = p.partrelid "
      "JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = current_schema() AND c.relname LIKE 'tbmes\\_%' ORDER BY 1");
  std::vector<std::string> names;
  for (int i = 0; i < tables.Rows(); ++i) names.emplace_back(tables.Value(i, 0));
  summary.message_tables = names.size();
  // to_regclass gives NULL for a missing table where a direct query would fail, and a failure
  // would abort a transaction the caller has open.
  const pg::Result found = connection.Query(
      "SELECT to_regclass('tbjournalpos') IS NOT NULL, to_regclass('tbcalls') IS NOT NULL");
  // The values arrive as text, where PostgreSQL writes true as t.
  summary.journal_table = found.Value(0, 0) == "t";
  summary.calls_table = found.Value(0, 1) == "t";
  // Every grant or none.
  const bool own_transaction = PQtransactionStatus(connection.get()) == PQTRANS_IDLE;
  if (own_transaction) connection.Exec("BEGIN");
  for (const std::string& statement :
       PgGrantStatements(summary.login, names, summary.journal_table, summary.calls_table)) {
    try {
      connection.Exec(statement);
    } catch (const pg::Error& e) {
      // A caller's transaction is left as it is, aborted by the failed statement, until the caller
      // rolls it back.
      if (own_transaction) connection.Exec("ROLLBACK");
      // The SQLSTATE is passed on so that callers can still tell errors apart by code.
      throw pg::Error(std::string(e.what()) + " [in: " + statement + "]", e.SqlState());
    }
  }
  if (own_transaction) connection.Commit();
  return summary;
}

}  // namespace tracer::schema
