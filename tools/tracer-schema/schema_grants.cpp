// Grants of a tracer's login on a message database.
#include "schema_grants.h"

#include <algorithm>
#include <stdexcept>

#include "common/ascii_case.h"
#include "schema_model.h"

namespace tracer::schema {

namespace {

// Gives a tracer's login its rights on a Firebird message database. GrantToLogin first asks the
// system tables which message tables and optional objects exist, then has GrantStatements build
// the matching statements and runs them in one transaction. The lookups each use a short
// transaction of their own that is finished before the grants begin. GrantStatements itself
// touches no database, so its result depends only on its arguments.
constexpr const char* kJournalTable = "TBJOURNALPOS";
constexpr const char* kCallsTable = "TBCALLS";
constexpr const char* kRouteKpiProcedure = "TRACER_ROUTE_KPI";
constexpr const char* kRouteKpiViews[] = {"TRACER_ROUTE_CALLS", "TRACER_ROUTE_HOURS"};
constexpr const char* kRouteKpiView = "TRACER_ROUTE_HOURS";  // made last
// One controller procedure and what it may do on TBCONTROLLERS. The login gets only EXECUTE and
// reaches that table through the procedure.
struct ProcedureRights {
  const char* procedure;
  const char* on_controllers;  // its own rights on TBCONTROLLERS
};
constexpr ProcedureRights kProcedures[] = {{"PROC_GETCONTROLLERIDBYMAC", "SELECT"},
                                           {"PROC_CONNECT", "SELECT, UPDATE"},
                                           {"PROC_DISCONNECT", "SELECT, UPDATE"}};

// A name read from the database's own catalogue, as a quoted identifier.
std::string Quoted(const std::string& name) {
  // A quote inside the name is doubled, so A"B becomes "A""B" and stays one identifier.
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Names of the user tables whose names start with the prefix.
std::vector<std::string> UserTables(fb::Attachment& att, const std::string& prefix) {
  std::vector<std::string> names;
  fb::Transaction tra;
  tra.Start(att, fb::ReadCommittedNoWaitTpb());
  fb::Statement stmt;
  // TRIM removes the blanks that pad names in the system tables, which would otherwise end up
  // inside the quoted identifier. The conditions leave out system tables and views. STARTING WITH
  // has no wildcards, so the underscore of TBMES_ stands for itself.
  stmt.Prepare(
      att, tra,
      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
      "AND RDB$VIEW_BLR IS NULL AND RDB$RELATION_NAME STARTING WITH ? ORDER BY 1");
  fb::MessageBuffer in =
      stmt.MakeInput({fb::ParamType::Text}, {static_cast<unsigned>(prefix.size())});
  in.SetText(0, prefix);
  fb::MessageBuffer out = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, tra, &in, out);
  while (cursor.Fetch(out)) names.push_back(out.GetText(0));
  cursor.Close();
  stmt.Free();
  tra.Commit();
  return names;
}

// Whether db/routekpi.sql has run: its view is there (it is made last).
bool HasRouteKpis(fb::Attachment& att) {
  fb::Transaction tra;
  tra.Start(att, fb::ReadCommittedNoWaitTpb());
  fb::Statement stmt;
  stmt.Prepare(att, tra,
               std::string("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '") +
                   kRouteKpiView + "'");
  fb::MessageBuffer out = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, tra, nullptr, out);
  // COUNT gives one row even when nothing matches, so the value decides; a missing row or a null
  // counts as not found.
  const bool found = cursor.Fetch(out) && out.GetInt(0).value_or(0) > 0;
  cursor.Close();
  stmt.Free();
  tra.Commit();
  return found;
}

}  // namespace

std::string LoginIdentifier(std::string_view name) {
  // Throws before anything is converted. Upper case is how Firebird keeps an unquoted name:
  // tracer1 becomes TRACER1.
  CheckLoginName(name, kMaxIdentifierLength);
  return AsciiUpper(name);
}

std::vector<std::string> GrantStatements(const std::string& login,
                                         const std::vector<std::string>& message_tables,
                                         bool journal_table, bool calls_table, bool route_kpis) {
  // The login is quoted and therefore taken letter for letter, which is why it has to come from
  // LoginIdentifier in upper case.
  const std::string user = " TO USER " + Quoted(login);
  std::vector<std::string> sql;
  // These go to the procedures and not to the user, so they are the same for each login.
  for (const ProcedureRights& p : kProcedures)
    sql.push_back("GRANT " + std::string(p.on_controllers) + " ON TBCONTROLLERS TO PROCEDURE " +
                  p.procedure);
  for (const ProcedureRights& p : kProcedures)
    sql.push_back("GRANT EXECUTE ON PROCEDURE " + std::string(p.procedure) + user);
  // These names were read from the catalogue and are quoted to match exactly; the fixed names
  // below are plain upper-case words and need no quotes.
  for (const std::string& table : message_tables)
    sql.push_back("GRANT SELECT, INSERT, DELETE ON " + Quoted(table) + user);
  if (journal_table)
    sql.push_back("GRANT SELECT, INSERT, UPDATE ON " + std::string(kJournalTable) + user);
  if (calls_table)
    // DELETE: retention removes the calls older than its cut-off with their messages.
    sql.push_back("GRANT SELECT, INSERT, UPDATE, DELETE ON " + std::string(kCallsTable) + user);
  if (route_kpis) {
    sql.push_back("GRANT EXECUTE ON PROCEDURE " + std::string(kRouteKpiProcedure) + user);
    for (const char* view : kRouteKpiViews)
      sql.push_back("GRANT SELECT ON " + std::string(view) + user);
  }
  return sql;
}

GrantSummary GrantToLogin(fb::Attachment& attachment, std::string_view name) {
  GrantSummary summary{LoginIdentifier(name), 0, false};
  // The list is taken once, so message tables made later need another grant run.
  const std::vector<std::string> tables = UserTables(attachment, "TBMES_");
  summary.message_tables = tables.size();
  const std::vector<std::string> journal = UserTables(attachment, kJournalTable);
  // The search goes by prefix and may also return longer names, so only an exact match counts as
  // the table being there.
  summary.journal_table = std::find(journal.begin(), journal.end(), kJournalTable) != journal.end();
  const std::vector<std::string> calls = UserTables(attachment, kCallsTable);
  summary.calls_table = std::find(calls.begin(), calls.end(), kCallsTable) != calls.end();
  // Without the call table the views are not even looked for, and no KPI grants are made.
  summary.route_kpis = summary.calls_table && HasRouteKpis(attachment);
  // One transaction: every grant or none.
  fb::Transaction tra;
  tra.Start(attachment, fb::ReadCommittedNoWaitTpb());
  for (const std::string& statement : GrantStatements(summary.login, tables, summary.journal_table,
                                                      summary.calls_table, summary.route_kpis)) {
    try {
      fb::Statement stmt;
      stmt.Prepare(attachment, tra, statement);
      stmt.Execute(tra, nullptr);
    } catch (const fb::Error& e) {
      // The text of the failing statement is added because the database's message alone may not
      // show which grant it was. Leaving here skips the Commit below.
      throw fb::Error(std::string(e.what()) + " [in: " + statement + "]");
    }
  }
  tra.Commit();
  return summary;
}

}  // namespace tracer::schema
