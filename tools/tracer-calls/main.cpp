// tracer-calls: the calls of a tracer's database from a terminal.
//   tracer-calls [-i N | --db DBFILE] search [--number D] [--calling D] ... [--csv]
// prints the calls that match, newest first, as a table (or CSV).
//   tracer-calls [-i N | --db DBFILE] ladder ID
// prints the call's header and its messages as a text ladder. The database is the one of
// instance N (default 1) in tracer.ini beside the program, as the service reads it, or DBFILE.
// Exit codes: 0 done, 1 the database or the settings cannot be read, 2 a bad filter, 3 no such
// call.
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "calls_database.h"
#include "callsearch/call_filter.h"
#include "callsearch/call_output.h"
#include "callsearch/call_search.h"
#include "common/date_time.h"
#include "ladder_command.h"
#include "platform/program_dir.h"

using namespace tracer;

int main(int argc, char** argv) {
  CLI::App app{"tracer-calls: find the calls of a tracer's database"};
  app.require_subcommand(1);
  int instance = 1;
  std::string db_file;
  std::string user = "SYSDBA";
  CLI::Option* instance_option =
      app.add_option("-i,--instance", instance, "instance whose database to read (tracer.ini)");
  app.add_option("--db", db_file, "database to read (a path, or host:path)")
      ->excludes(instance_option);
  app.add_option("--user", user, "user name with --db (the password comes from ISC_PASSWORD)");
  std::string settings_file = ProgramDir() + "tracer.ini";
  app.add_option("--settings", settings_file,
                 "the settings file of -i (default: tracer.ini beside "
                 "the program)");

  CLI::App* search = app.add_subcommand("search", "calls that match every filter, newest first");
  std::map<std::string, std::string> values;
  for (std::string_view name : callsearch::FilterNames()) {
    std::string option = "--" + std::string(name);
    for (char& c : option)
      if (c == '_') c = '-';
    search->add_option(option, values[std::string(name)], std::string(name));
  }
  bool csv = false;
  search->add_flag("--csv", csv, "CSV with a header line instead of a table");
  search->footer(
      "Numbers match by their trailing digits (at least 4; '+49 30 1234567' finds 49301234567).\n"
      "--from/--to are local times like 2026-12-15T10:00:00; the default is the last hour.");

  CLI::App* ladder = app.add_subcommand("ladder", "a call's messages as a text ladder");
  int64_t call_id = 0;
  ladder->add_option("id", call_id, "the call's CALL_ID")->required();

  CLI11_PARSE(app, argc, argv);
  try {
    const auto database = [&] {
      return db_file.empty() ? callstool::InstanceDatabase(settings_file, instance)
                             : callstool::NamedDatabase(db_file, user);
    };
    if (*ladder)
      return callstool::PrintLadder(database(), call_id, ProgramDir(), std::cout, std::cerr);
    callsearch::FilterParams params;
    for (std::string_view name : callsearch::FilterNames()) {
      std::string option = "--" + std::string(name);
      for (char& c : option)
        if (c == '_') c = '-';
      if (search->count(option) > 0) params.emplace_back(name, values[std::string(name)]);
    }
    const callsearch::CallFilter filter = callsearch::ParseCallFilter(params, NowAsDayNumber());
    const callstool::DatabaseLogin login = database();
    fb::Attachment attachment = fb::Attachment::Open(login.file, login.params);
    const std::vector<callsearch::CallRow> rows = callsearch::SearchCalls(attachment, filter);
    attachment.Detach();
    std::cout << (csv ? callsearch::CallsCsv(rows) : callsearch::CallsTable(rows));
    return 0;
  } catch (const callsearch::FilterError& e) {
    std::cerr << "tracer-calls: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tracer-calls: " << e.what() << "\n";
    return 1;
  }
}
