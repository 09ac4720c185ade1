// tracer-schema: checks the catalogues against what the message database needs, prints the DDL
// of the message tables, and creates a message database.
//
//   tracer-schema [--cfg DIR] check
//   tracer-schema [--cfg DIR] ddl
//   tracer-schema [--cfg DIR] create DBFILE [--controller MAC ADDRESS NAME]...
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "catalogue_tables.h"
#include "platform/program_dir.h"
#include "schema_check.h"
#include "schema_create.h"
#include "schema_ddl.h"

using namespace tracer;
using namespace tracer::schema;

namespace {

// The client reads FIREBIRD when it initialises: use the program directory's engine root unless
// the caller chose another.
void UseProgramFirebirdRoot() {
  const std::string root = ProgramDir() + "firebird";
  if (std::getenv("FIREBIRD") == nullptr && std::filesystem::exists(root + "/firebird.conf"))
    ::setenv("FIREBIRD", root.c_str(), 0);
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::vector<MessageTable> LoadTables(const std::string& cfg) {
  std::vector<MessageTable> tables = Ss7Tables(cfg + "SS7/");
  std::vector<MessageTable> isdn = IsdnTables(cfg + "ISDN/");
  tables.insert(tables.end(), std::make_move_iterator(isdn.begin()), std::make_move_iterator(isdn.end()));
  return tables;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int ReportProblems(const std::vector<MessageTable>& tables) {
  const std::vector<Problem> problems = CheckTables(tables);
  for (const Problem& p : problems) std::cout << FormatProblem(p) << "\n";
  std::cerr << problems.size() << " problem(s) in " << tables.size() << " message(s)\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  UseProgramFirebirdRoot();
  CLI::App app{"Catalogue checks, DDL and database creation for the tracer's message database"};
  std::string cfg = ProgramDir() + "CFG/";
  app.add_option("--cfg", cfg, "catalogue directory holding SS7/ and ISDN/");
  app.require_subcommand(1);

  CLI::App* check = app.add_subcommand("check", "check the catalogues' names against the database");
  CLI::App* ddl = app.add_subcommand("ddl", "print the DDL of every message table");
  CLI::App* create = app.add_subcommand("create", "create a message database");
  std::string db_file;
  std::vector<std::vector<std::string>> controller_args;
  std::string user = "SYSDBA";
  std::string password;
  std::string controllers_sql = ProgramDir() + "db/controllers.sql";
  create->add_option("DBFILE", db_file, "database to create (a path, or host:path)")->required();
  create->add_option("--controller", controller_args, "MAC ADDRESS NAME of a controller to register")
      ->expected(3)
      ->allow_extra_args(false);
  create->add_option("--user", user, "user name");
  create->add_option("--password", password, "password");
  create->add_option("--controllers-sql", controllers_sql, "SQL of the controller objects");

  CLI11_PARSE(app, argc, argv);
  cfg = WithSlash(cfg);

  try {
    const std::vector<MessageTable> tables = LoadTables(cfg);
    if (*check) return ReportProblems(tables);
    if (*ddl) {
      std::cout << TablesDdl(tables);
      return 0;
    }
    if (*create) {
      if (ReportProblems(tables) != 0) {
        std::cerr << "create: the catalogues have problems; nothing created\n";
        return 1;
      }
      std::vector<ControllerEntry> controllers;
      for (const std::vector<std::string>& c : controller_args)
        controllers.push_back({NormalizeMac(c.at(0)), c.at(1), c.at(2)});
      CreateMessageDatabase(db_file, fb::ConnectParams{user, password, "WIN1251"},
                            ReadFile(controllers_sql) + ReadFile(ProgramDir() + "db/journal.sql"),
                            TablesDdl(tables), controllers);
      std::cerr << "created " << db_file << ": " << tables.size() << " message table(s), "
                << controllers.size() << " controller(s)\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "tracer-schema: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
