// tracer-calls: the calls of a tracer's database from a terminal.
//   tracer-calls [-i N | --db DBFILE] search [--number D] [--calling D] ... [--csv]
// prints the calls that match, newest first, as a table (or CSV).
//   tracer-calls [-i N | --db DBFILE] ladder ID
// prints the call's header and its messages as a text ladder.
//   tracer-calls [-i N | --db DBFILE] export ID... -o FILE
//   tracer-calls [-i N | --db DBFILE] export --search [the search's filters] -o FILE
// writes the messages of the calls (or of the calls the search finds) as one capture file.
// The database is the one of instance N (default 1) in tracer.ini beside the program, as the
// service reads it, or DBFILE.
// Exit codes: 0 done, 1 the database or the settings cannot be read or the calls cannot be
// exported, 2 a bad filter or command line, 3 no such call (ladder).
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "calls_database.h"
#include "callsearch/call_export.h"
#include "callsearch/call_filter.h"
#include "callsearch/call_output.h"
#include "callsearch/call_search.h"
#include "common/date_time.h"
#include "ladder_command.h"
#include "platform/program_dir.h"

using namespace tracer;

namespace {

std::string OptionOf(std::string_view filter) {
  std::string option = "--" + std::string(filter);
  for (char& c : option)
    if (c == '_') c = '-';
  return option;
}

// The search filters as options of a subcommand (--number, --min-pdd-ms, ...).
void AddFilterOptions(CLI::App& command, std::map<std::string, std::string>& values) {
  for (std::string_view name : callsearch::FilterNames())
    command.add_option(OptionOf(name), values[std::string(name)], std::string(name));
}

bool HasFilter(const CLI::App& command) {
  for (std::string_view name : callsearch::FilterNames())
    if (command.count(OptionOf(name)) > 0) return true;
  return false;
}

callsearch::FilterParams FilterParamsOf(const CLI::App& command,
                                        std::map<std::string, std::string>& values) {
  callsearch::FilterParams params;
  for (std::string_view name : callsearch::FilterNames())
    if (command.count(OptionOf(name)) > 0) params.emplace_back(name, values[std::string(name)]);
  return params;
}

// Written beside the target and renamed over it, so that a failed write leaves no short file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string part = path + ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  std::error_code error;
  if (out) std::filesystem::rename(part, path, error);
  if (!out || error) {
    std::filesystem::remove(part, error);
    throw std::runtime_error(path + ": cannot be written");
  }
}

}  // namespace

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
  AddFilterOptions(*search, values);
  bool csv = false;
  search->add_flag("--csv", csv, "CSV with a header line instead of a table");
  search->footer(
      "Numbers match by their trailing digits (at least 4; '+49 30 1234567' finds 49301234567).\n"
      "--from/--to are local times like 2026-12-15T10:00:00; the default is the last hour.");

  CLI::App* ladder = app.add_subcommand("ladder", "a call's messages as a text ladder");
  int64_t call_id = 0;
  ladder->add_option("id", call_id, "the call's CALL_ID")->required();

  CLI::App* export_command = app.add_subcommand(
      "export", "the messages of calls as one capture file (pcap; pcapng when ISUP and Q.931 mix)");
  std::vector<int64_t> export_ids;
  std::string export_file;
  bool export_search = false;
  std::map<std::string, std::string> export_values;
  export_command->add_option("ids", export_ids, "CALL_IDs of the calls");
  export_command->add_option("-o,--output", export_file, "the capture file to write")->required();
  export_command->add_flag("--search", export_search,
                           "export the calls the search filters find (at most --limit)");
  AddFilterOptions(*export_command, export_values);
  export_command->footer(
      "ISUP as MTP3 (link type 141), Q.931 as Linux LAPD (177), times in microseconds.\n"
      "A call is exported whole or not at all: the file is written only when every message has\n"
      "its frame (db/rawframe.sql adds the column to a database made before frames were kept).");

  CLI11_PARSE(app, argc, argv);
  try {
    const auto database = [&] {
      return db_file.empty() ? callstool::InstanceDatabase(settings_file, instance)
                             : callstool::NamedDatabase(db_file, user);
    };
    if (*ladder)
      return callstool::PrintLadder(database(), call_id, ProgramDir(), std::cout, std::cerr);
    const bool exporting = export_command->parsed();
    if (exporting && !export_search && export_ids.empty())
      throw callsearch::FilterError("export: name the calls (CALL_IDs) or give --search");
    if (exporting && export_search && !export_ids.empty())
      throw callsearch::FilterError("export: CALL_IDs and --search exclude each other");
    if (exporting && !export_search && HasFilter(*export_command))
      throw callsearch::FilterError("export: the search filters need --search");
    const callsearch::CallFilter filter = callsearch::ParseCallFilter(
        FilterParamsOf(exporting ? *export_command : *search, exporting ? export_values : values),
        NowAsDayNumber());
    const callstool::DatabaseLogin login = database();
    fb::Attachment attachment = fb::Attachment::Open(login.file, login.params);
    if (exporting) {
      if (export_search)
        for (const callsearch::CallRow& row : callsearch::SearchCalls(attachment, filter))
          export_ids.push_back(std::stoll(*row[0]));
      if (export_ids.empty()) throw callsearch::ExportRefused("no call matches the search");
      const callsearch::CallCapture capture = callsearch::ExportCalls(attachment, export_ids);
      attachment.Detach();
      WriteFile(export_file, capture.file);
      std::cout << capture.calls << (capture.calls == 1 ? " call, " : " calls, ")
                << capture.messages << (capture.messages == 1 ? " message" : " messages")
                << " written to " << export_file << "\n";
      return 0;
    }
    const std::vector<callsearch::CallRow> rows = callsearch::SearchCalls(attachment, filter);
    attachment.Detach();
    std::cout << (csv ? callsearch::CallsCsv(rows) : callsearch::CallsTable(rows));
    return 0;
  } catch (const callsearch::FilterError& e) {
    std::cerr << "tracer-calls: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {  // the database, the settings, a call not exported
    std::cerr << "tracer-calls: " << e.what() << "\n";
    return 1;
  }
}
