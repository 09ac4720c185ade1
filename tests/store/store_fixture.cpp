// Test support for the store: temporary folders, embedded databases, queries and log lines.
#include "store_fixture.h"

#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/string_list.h"
#include "log/write_log.h"
#include "platform/settings.h"
#include "store/sql_script.h"

namespace tracer::testing {

namespace {

// Stops the embedded engine and its threads once every test has run, so that the leak check at
// the end of the process does not have to stop the world under a running engine.
class EngineShutdown : public ::testing::Environment {
 public:
  void TearDown() override { fb_shutdown(10000, fb_shutrsn_app_stopped); }
};
// Registered while this file's globals are initialised, which is before RUN_ALL_TESTS can start;
// the pointer itself is not read again.
[[maybe_unused]] ::testing::Environment* const kEngineShutdown =
    ::testing::AddGlobalTestEnvironment(new EngineShutdown);  // gtest owns environments

// The client reads FIREBIRD when it initialises: point it at the program directory's root before
// anything touches the client (ctest sets it too).
const bool kFirebirdRootSet = [] {
  ::setenv("FIREBIRD", TRACER_DIST_DIR "/firebird", 0);
  // The 0 passed to setenv keeps a FIREBIRD value that is already set, so the one from ctest wins.
  return true;
}();

int g_dir_counter = 0;

}  // namespace

TempDir::TempDir(const std::string& tag) {
  (void)kFirebirdRootSet;
  // The process id keeps parallel test processes apart and the counter keeps folders of one
  // process apart: the first folder for tag "log" in process 4242 is tracer_store_log_4242_1.
  path_ = fs::temp_directory_path() / ("tracer_store_" + tag + "_" + std::to_string(::getpid()) +
                                       "_" + std::to_string(++g_dir_counter));
  // An earlier process with the same id may have left this folder behind.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload does not throw on a failed removal, which matters in a destructor.
  fs::remove_all(path_, ec);
}

std::string ReadTextFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // not an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fb::ConnectParams TestConnectParams() {
  return fb::ConnectParams{"SYSDBA", "masterkey", "WIN1251"};
}

StoreConfig TestStoreConfig(const std::string& db_file) {
  StoreConfig config;
  config.db_file = db_file;
  config.db_user = "SYSDBA";
  config.db_pass = "masterkey";
  config.db_lang = "WIN1251";
  config.protocol = 1;
  return config;
}

void CreateDatabase(const std::string& file, const std::vector<std::string>& scripts) {
  fb::Attachment att = fb::Attachment::Create(file, TestConnectParams(), "WIN1251", 16384);
  // The scripts share one attachment and run in order, so a later one can build on tables of an
  // earlier one.
  for (const std::string& script : scripts) RunSqlScript(att, script);
  att.Detach();
}

namespace {

// Reads through an attachment of its own, so rows a store has not committed yet stay out of the
// result; tpb sets how the transaction treats other transactions' rows.
Rows QueryWith(const std::vector<uint8_t>& tpb, const std::string& file, const std::string& sql,
               const fb::ConnectParams& login) {
  fb::Attachment att = fb::Attachment::Open(file, login);
  Rows rows;
  {
    // This inner scope destroys cursor, statement and transaction before the attachment is
    // detached.
    fb::Transaction tra;
    tra.Start(att, tpb);
    fb::Statement stmt;
    stmt.Prepare(att, tra, sql);
    fb::MessageBuffer out = stmt.MakeOutput();
    fb::Cursor cursor;
    cursor.Open(stmt, tra, nullptr, out);
    while (cursor.Fetch(out)) {
      std::vector<std::string> row;
      // Each fetch refills the same buffer, so the values are copied out here. Trimming means a
      // stored " a " comes back as "a"; tests that care about blanks must ask for CHAR_LENGTH.
      for (unsigned i = 0; i < out.Count(); ++i)
        row.push_back(out.IsNull(i) ? "<null>" : Trim(out.GetText(i)));
      rows.push_back(std::move(row));
    }
    cursor.Close();
    tra.Commit();
  }
  att.Detach();
  return rows;
}

}  // namespace

Rows QueryRows(const std::string& file, const std::string& sql, const fb::ConnectParams& login) {
  return QueryWith(fb::ReadCommittedNoWaitTpb(), file, sql, login);
}

Rows QueryCommittedRows(const std::string& file, const std::string& sql,
                        const fb::ConnectParams& login) {
  return QueryWith(fb::ReadPastLimboTpb(), file, sql, login);
}

int LimboCount(const std::string& file) {
  // State 1 marks a transaction in limbo. COUNT gives one row even when nothing matches, so [0][0]
  // exists.
  return std::stoi(QueryRows(
      file, "SELECT COUNT(*) FROM RDB$TRANSACTIONS WHERE RDB$TRANSACTION_STATE = 1")[0][0]);
}

void Execute(const std::string& file, const std::string& sql, const fb::ConnectParams& login) {
  fb::Attachment att = fb::Attachment::Open(file, login);
  att.ExecuteImmediate(sql);
  att.Detach();
}

LogCapture::LogCapture() : dir_("log") {
  // The clock stands still at 350412 hours (14600 days and 12 hours) after the epoch, and is set
  // before the log is created so that no line gets the real time.
  SetLogClock(
      [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 40 + 12)); });
  CreateServiceLogIn(dir_.path().string() + "/", "store", "");
}

LogCapture::~LogCapture() {
  // The log is freed before the clock is reset; dir_ is a member, so its folder is removed only
  // after this body.
  FreeServiceLog();
  SetLogClock({});
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  const fs::path logs = dir_.path() / "Logs";
  // Without a Logs folder, as after Clear, there are simply no lines.
  if (!fs::exists(logs)) return lines;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(logs))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory iteration has no defined order; sorting by path makes the result repeatable.
  std::sort(files.begin(), files.end());
  // At least one digit is required: "<      15> DBOpen" becomes "<n> DBOpen", while the blank
  // prefix in "<        > SQL:" stays, and tests compare with it.
  static const std::regex elapsed(R"(^<\s*\d+>)");
  for (const fs::path& file : files) {
    TStringList text;
    text.SetText(ReadTextFile(file));
    for (const std::string& line : text.Lines()) {
      // The time stamp takes the first 13 characters; a line no longer than that comes back empty
      // but still counts as a line.
      const std::string body = line.size() > 13 ? line.substr(13) : std::string();
      lines.push_back(std::regex_replace(body, elapsed, "<n>"));
    }
  }
  return lines;
}

void LogCapture::Clear() const {
  std::error_code ec;
  fs::remove_all(dir_.path() / "Logs", ec);
}

// Reads the files anew on each call. A line counts once however often it holds the text, and the
// match is by substring, so "DBStoreMessage" also counts the FAIL lines.
int LogCapture::Count(const std::string& text) const {
  int n = 0;
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

std::string ControllersSql() {
  // The path starts at the source directory fixed at build time, so the working directory of the
  // test run does not matter.
  return ReadTextFile(fs::path(TRACER_SOURCE_DIR) / "db" / "controllers.sql");
}

std::string JournalSql() {
  return ReadTextFile(fs::path(TRACER_SOURCE_DIR) / "db" / "journal.sql");
}

std::string CallsSql() {
  return ReadTextFile(fs::path(TRACER_SOURCE_DIR) / "db" / "calls.sql");
}

}  // namespace tracer::testing
