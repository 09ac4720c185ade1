// A PostgreSQL 15 server of a test's own: initdb and pg_ctl on a fresh temporary folder,
// listening on a free port of 127.0.0.1 only, with no Unix socket at all, password logins
// (scram-sha-256) only. The tests run as root and the server refuses root: then every server
// program runs as `nobody` (setpriv), and the folder belongs to that user. A database and a
// login of the test are made at start; the server is stopped and the folder removed at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/pg_client.h"

namespace tracer::testing {

class PostgresServer {
 public:
  // Whether the server binaries are installed (support/require_postgres.h: a test fails
  // without them). BinDir is Debian's PostgreSQL 15, or TRACER_PG_BIN when set.
  static bool Available();
  static std::string BinDir();

  // initdb, start on a free port, then the login `tracer` and its database `tracer`. Throws
  // std::runtime_error with the programs' output when the server does not come up.
  explicit PostgresServer(const std::string& tag);
  ~PostgresServer();  // stops the server (killed if it does not end) and removes the folder
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  void Start();
  void Stop();  // fast shutdown: sessions are cut, committed data stays
  void Kill();  // SIGKILL of the postmaster, as a crashed server
  // SIGSTOP / SIGCONT of the postmaster and every process it started (the backends): a hung
  // server whose connections stay open and never answer.
  void Freeze();
  void Thaw();
  bool Running() const { return running_; }

  uint16_t Port() const { return port_; }
  static constexpr const char* kLogin = "tracer";
  static constexpr const char* kDatabase = "tracer";
  const std::string& Password() const { return password_; }
  // postgresql://tracer@127.0.0.1:PORT/tracer (the password goes beside it).
  std::string Uri() const;
  // Connections as the test's login and as the superuser.
  pg::Connection Connect() const;
  pg::Connection ConnectSuperuser(const std::string& database = "postgres") const;

  // The server's log file.
  std::string Log() const;

 private:
  // Runs a server program (as the unprivileged user when root); its exit code, output to `log`.
  int Run(const std::string& program, const std::vector<std::string>& args,
          const std::filesystem::path& log) const;

  std::filesystem::path dir_;
  std::filesystem::path data_;
  std::string password_;
  std::string superuser_password_;
  uint16_t port_ = 0;
  bool running_ = false;
};

// A query result's rows as text, "<null>" for SQL NULL (the store fixtures' row form).
inline std::vector<std::vector<std::string>> ResultRows(const pg::Result& r) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < r.Rows(); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < r.Columns(); ++j)
      row.push_back(r.IsNull(i, j) ? "<null>" : std::string(r.Value(i, j)));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tracer::testing
