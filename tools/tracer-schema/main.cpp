// tracer-schema: checks the catalogue files (the lint the service runs at start-up) and the
// catalogues against what the message database needs, prints the DDL
// of the message tables, and creates a message database.
//
//   tracer-schema [--cfg DIR] check
//   tracer-schema [--cfg DIR] ddl [--postgresql [--citus]]
//   tracer-schema [--cfg DIR] create DBFILE [--controller MAC ADDRESS NAME]... [--grant-user NAME]
//                 [--user NAME] [--password-file FILE | --password TEXT]   (else $ISC_PASSWORD)
//   tracer-schema [--cfg DIR] create postgresql://USER@HOST:PORT/DB [--controller ...]...
//                 [--password-file FILE | --password TEXT]   (else libpq's PGPASSWORD, PGPASSFILE)
//   tracer-schema grant DBFILE NAME [--user NAME] [--password-file FILE | --password TEXT]
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "catalogue_tables.h"
#include "isdn/catalogue.h"
#include "password_source.h"
#include "platform/program_dir.h"
#include "schema_check.h"
#include "schema_create.h"
#include "schema_create_pg.h"
#include "schema_ddl.h"
#include "schema_ddl_pg.h"
#include "schema_grants.h"
#include "schema_grants_pg.h"
#include "ss7/catalogue.h"
#include "store/pg_client.h"
#include "store/store_factory.h"

using namespace tracer;
using namespace tracer::schema;

namespace {

// The client reads FIREBIRD when it initialises: use the program directory's engine root unless
// the caller chose another.
void UseProgramFirebirdRoot() {
  // The variable is set just when firebird.conf exists there, so an installation without its own
  // engine keeps the client's default root. The last argument 0 of setenv also forbids replacing a
  // value.
  const std::string root = ProgramDir() + "firebird";
  if (std::getenv("FIREBIRD") == nullptr && std::filesystem::exists(root + "/firebird.conf"))
    ::setenv("FIREBIRD", root.c_str(), 0);
}

// "cfg" becomes "cfg/". An empty name stays empty, so paths built from it remain relative instead
// of starting at the root directory.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Both catalogues must load, since an exception from either one leaves no partial result. SS7
// tables come before ISDN tables, and the checks and DDL writers receive them in that order.
std::vector<MessageTable> LoadTables(const std::string& cfg) {
  std::vector<MessageTable> tables = Ss7Tables(cfg + "SS7/");
  std::vector<MessageTable> isdn = IsdnTables(cfg + "ISDN/");
  tables.insert(tables.end(), std::make_move_iterator(isdn.begin()),
                std::make_move_iterator(isdn.end()));
  return tables;
}

// Binary mode keeps the octets of the SQL text unchanged. A file that cannot be opened throws,
// which main turns into exit code 2.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // An empty file sets the fail bit of s, but str() still returns an empty text, so it is not an
  // error here.
  s << in.rdbuf();
  return s.str();
}

// Prints every lint finding of both catalogues; the number of errors.
size_t ReportLint(const std::string& cfg) {
  size_t errors = 0, warnings = 0;
  // Each directory is paired with the flavour whose rules apply to it; both are linted even when
  // the first has errors.
  for (const auto& [dir, flavour] :
       {std::pair{cfg + "SS7/", ss7::kSs7Flavour}, std::pair{cfg + "ISDN/", isdn::kIsdnFlavour}}) {
    for (const model::Finding& f : model::LintCatalogue(dir, flavour)) {
      std::cout << model::FormatFinding(f) << "\n";
      // The conditional picks one of the two counters to increment. Any level other than Error
      // counts as a warning.
      ++(f.Level == model::Severity::Error ? errors : warnings);
    }
  }
  // Findings go to standard output and totals to standard error, so redirected output holds
  // findings alone.
  std::cerr << errors << " error(s) and " << warnings << " warning(s) in the catalogue files\n";
  return errors;
}

// The result serves as the exit code of check and as the gate of create: 0 without problems, 1
// with at least one.
int ReportProblems(const std::vector<MessageTable>& tables) {
  const std::vector<Problem> problems = CheckTables(tables);
  for (const Problem& p : problems) std::cout << FormatProblem(p) << "\n";
  std::cerr << problems.size() << " problem(s) in " << tables.size() << " message(s)\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // This comes first because a FIREBIRD set after the client has initialised would have no effect.
  UseProgramFirebirdRoot();
  CLI::App app{"Catalogue checks, DDL and database creation for the tracer's message database"};
  std::string cfg = ProgramDir() + "CFG/";
  app.add_option("--cfg", cfg, "catalogue directory holding SS7/ and ISDN/");
  // Exactly one subcommand is accepted, so the branches after parsing exclude each other.
  app.require_subcommand(1);

  CLI::App* check = app.add_subcommand(
      "check", "check the catalogue files (lint) and their names against the database");
  CLI::App* ddl = app.add_subcommand("ddl", "print the DDL of every message table");
  bool postgresql = false;
  bool citus = false;
  ddl->add_flag("--postgresql", postgresql,
                "PostgreSQL DDL: the fixed objects and the partitioned message tables");
  ddl->add_flag("--citus", citus,
                "with --postgresql: also the Citus create_distributed_table calls");
  CLI::App* create = app.add_subcommand("create", "create a message database");
  // create and grant bind their options to the same variables from here on. That works because a
  // run has just one of them; a default changed here changes for both.
  std::string db_file;
  std::vector<std::vector<std::string>> controller_args;
  // Used for Firebird alone; with a PostgreSQL URI the user comes from the URI.
  std::string user = "SYSDBA";
  std::optional<std::string> password;
  std::optional<std::string> password_file;
  // These paths are just remembered here. The files are read when a command needs them, so grant
  // and check work without them.
  std::string controllers_sql = ProgramDir() + "db/controllers.sql";
  std::string journal_sql = ProgramDir() + "db/journal.sql";
  std::string calls_sql = ProgramDir() + "db/calls.sql";
  std::string call_search_sql = ProgramDir() + "db/callsearch.sql";
  std::string route_kpi_sql = ProgramDir() + "db/routekpi.sql";
  // Also read by ddl --postgresql, which has no option for it and so takes this default path.
  std::string postgresql_sql = ProgramDir() + "db/postgresql.sql";
  std::string grant_user;
  create
      ->add_option("DBFILE", db_file,
                   "database to create (a path, or host:path), or postgresql://USER@HOST:PORT/DB "
                   "(an existing, empty PostgreSQL database: its objects are made)")
      ->required();
  // Each use takes exactly three words and adds one inner vector, so two controllers need the
  // option twice. Extra words are not swallowed, and the at(0) to at(2) calls below find their
  // elements.
  create
      ->add_option("--controller", controller_args, "MAC ADDRESS NAME of a controller to register")
      ->expected(3)
      ->allow_extra_args(false);
  create->add_option("--user", user, "user name");
  // Excluding the other option makes giving both a command line error, so the precedence in
  // ResolvePassword does not have to settle it.
  CLI::Option* password_file_option = create->add_option(
      "--password-file", password_file, "file whose first line is the password (kept out of `ps`)");
  create
      ->add_option("--password", password,
                   "password; visible to every user in `ps`: prefer "
                   "--password-file or the ISC_PASSWORD variable")
      ->excludes(password_file_option);
  create->footer(
      "The password comes from --password-file, else --password, else the ISC_PASSWORD\n"
      "environment variable (PostgreSQL: else libpq's PGPASSWORD or PGPASSFILE; the user and\n"
      "sslmode are those of the URI).");
  create->add_option("--controllers-sql", controllers_sql, "SQL of the controller objects");
  create->add_option("--journal-sql", journal_sql, "SQL of the journal position table");
  create->add_option("--calls-sql", calls_sql, "SQL of the call table");
  create->add_option("--call-search-sql", call_search_sql, "SQL of the call table's number search");
  create->add_option("--route-kpi-sql", route_kpi_sql,
                     "SQL of the per-route KPIs over the call table");
  create->add_option("--postgresql-sql", postgresql_sql,
                     "SQL of the fixed objects of a PostgreSQL database");
  // Stays empty when not given, and the closing messages of create then mention no rights.
  create->add_option("--grant-user", grant_user, "login to give a tracer's rights (an identifier)");

  CLI::App* grant =
      app.add_subcommand("grant", "give a login a tracer's rights on a message database");
  grant
      ->add_option("DBFILE", db_file,
                   "the database (a path, or host:path), or postgresql://USER@HOST:PORT/DB")
      ->required();
  grant->add_option("NAME", grant_user, "the login (an identifier)")->required();
  grant->add_option("--user", user, "user name");
  CLI::Option* grant_password_file_option = grant->add_option(
      "--password-file", password_file, "file whose first line is the password (kept out of `ps`)");
  grant
      ->add_option("--password", password,
                   "password; visible to every user in `ps`: prefer "
                   "--password-file or the ISC_PASSWORD variable")
      ->excludes(grant_password_file_option);
  grant->footer(
      "The password comes from --password-file, else --password, else the ISC_PASSWORD\n"
      "environment variable (PostgreSQL: else libpq's PGPASSWORD or PGPASSFILE; the user is\n"
      "that of the URI, and the login NAME must exist already: CREATE ROLE NAME LOGIN ...).");

  // Help and command line errors return from main here, before any catalogue or database is
  // opened.
  CLI11_PARSE(app, argc, argv);
  // Done after parsing, because a --cfg value may lack the slash that "SS7/" and "ISDN/" are
  // appended to.
  cfg = WithSlash(cfg);

  try {
    // grant is handled before the catalogues are loaded, so it works even when they are absent or
    // have errors. The URI form is tested first, since the next branch takes every other name for
    // a Firebird database.
    if (*grant && IsPostgresUri(db_file)) {
      // The null pointer keeps ISC_PASSWORD out of PostgreSQL logins. Without a password option
      // the result is empty, which leaves libpq's own sources to apply.
      pg::Connection c =
          pg::Connection::Open(db_file, ResolvePassword(password_file, password, nullptr));
      const PgGrantSummary done = GrantToPgLogin(c, grant_user);
      std::cerr << "granted " << done.login << " a tracer's rights on "
                << LoggableDatabaseName(db_file) << ": " << done.message_tables
                << " message table(s)" << (done.journal_table ? ", the journal position table" : "")
                << (done.calls_table ? ", the call table" : "")
                << ", the controller and day partition functions\n";
      return 0;
    }
    if (*grant) {
      const std::string pass =
          ResolvePassword(password_file, password, std::getenv("ISC_PASSWORD"));
      // create passes the same "WIN1251", so the two commands should be changed together.
      fb::Attachment att = fb::Attachment::Open(db_file, fb::ConnectParams{user, pass, "WIN1251"});
      const GrantSummary done = GrantToLogin(att, grant_user);
      // The attachment is closed before the summary reports the rights as granted.
      att.Detach();
      std::cerr << "granted " << done.login << " a tracer's rights on " << db_file << ": "
                << done.message_tables << " message table(s)"
                << (done.journal_table ? ", the journal position table" : "")
                << (done.calls_table ? ", the call table" : "")
                << (done.route_kpis ? ", the route KPIs" : "") << ", the controller procedures\n";
      return 0;
    }
    // The loaders refuse a catalogue with lint errors: report them all first.
    if (*check && ReportLint(cfg) > 0) return 1;
    // check, ddl and create all work on these tables. A catalogue that fails to load throws and
    // ends the run with exit code 2, whereas lint errors found by check have already returned 1.
    const std::vector<MessageTable> tables = LoadTables(cfg);
    if (*check) return ReportProblems(tables);
    if (*ddl) {
      // Tested before anything is printed, so a refused combination leaves standard output empty.
      if (citus && !postgresql) {
        std::cerr << "ddl: --citus goes with --postgresql\n";
        return 1;
      }
      // The order is that of execution: fixed objects, then message tables, then the Citus calls,
      // which need the tables to exist.
      if (postgresql)
        std::cout << ReadFile(postgresql_sql) << PgTablesDdl(tables)
                  << (citus ? PgCitusDdl(tables) : "");
      else
        std::cout << TablesDdl(tables);
      return 0;
    }
    if (*create) {
      // The tables are checked before a database is touched, so a catalogue with problems leaves
      // nothing half made.
      if (ReportProblems(tables) != 0) {
        std::cerr << "create: the catalogues have problems; nothing created\n";
        return 1;
      }
      // Built before either kind of database is opened, from the three words of each option in the
      // order MAC, address, name.
      std::vector<ControllerEntry> controllers;
      for (const std::vector<std::string>& c : controller_args)
        controllers.push_back({NormalizeMac(c.at(0)), c.at(1), c.at(2)});
      if (IsPostgresUri(db_file)) {
        // The arguments are evaluated before the call, so an unreadable password or SQL file
        // throws before any object is created.
        const int partitions = CreatePgMessageDatabase(
            db_file, ResolvePassword(password_file, password, nullptr), ReadFile(postgresql_sql),
            PgTablesDdl(tables), controllers, grant_user);
        std::cerr << "created the PostgreSQL message database objects: " << tables.size()
                  << " message table(s), " << partitions << " day partition(s), "
                  << controllers.size() << " controller(s)"
                  << (grant_user.empty() ? "" : ", rights of " + PgLoginIdentifier(grant_user))
                  << "\n";
        return 0;
      }
      // Here ISC_PASSWORD is the last source; if it is unset too, the password is empty.
      const std::string pass =
          ResolvePassword(password_file, password, std::getenv("ISC_PASSWORD"));
      // The five scripts are matched by position and are all plain strings, so the compiler would
      // not notice two of them swapped. The call table's script stands before the search and KPI
      // scripts that build on it.
      CreateMessageDatabase(db_file, fb::ConnectParams{user, pass, "WIN1251"},
                            {ReadFile(controllers_sql), ReadFile(journal_sql), ReadFile(calls_sql),
                             ReadFile(call_search_sql), ReadFile(route_kpi_sql)},
                            TablesDdl(tables), controllers, grant_user);
      std::cerr << "created " << db_file << ": " << tables.size() << " message table(s), "
                << controllers.size() << " controller(s)"
                << (grant_user.empty() ? "" : ", rights of " + LoginIdentifier(grant_user)) << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    // Failures of files, catalogues and databases end here with exit code 2; 1 is kept for
    // reported problems and refused option combinations.
    std::cerr << "tracer-schema: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
