// A Firebird server process of a test's own: the Debian server binary run on a private root
// folder (its own firebird.conf, security database with a SYSDBA password chosen here, lock and
// temporary folders), listening on a free port of 127.0.0.1 only. It can be stopped and started
// again on the same port to show an outage to its clients.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "store/fb_client.h"

namespace tracer::testing {

class FirebirdServer {
 public:
  // Whether the server binary and the isql tool that sets up its security database are
  // installed; tests skip without them.
  static bool Available();
  static const char* ServerBinary();

  // Lays out the private root below a fresh temporary folder (tag names it), creates the security
  // database with SYSDBA's password, picks a free port and starts the server. Throws
  // std::runtime_error with the server's output when it does not come up.
  explicit FirebirdServer(const std::string& tag);
  ~FirebirdServer();  // kills the server if it still runs and removes the folder with its databases
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  // Starts the server on Port() and waits until it accepts connections.
  void Start();
  // Orderly stop (SIGTERM); killed when it has not ended within the grace time, as the Debian
  // unit's stop does. Firebird 3.0.11 without its guardian now and then never ends on SIGTERM
  // (its listener keeps waiting); false when it had to be killed. Either way it is gone after.
  bool Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
  // Abrupt end (SIGKILL), as a crashed server.
  void Kill();
  // A hung server: SIGSTOP freezes it with its connections open (nothing answers); SIGCONT lets
  // it go on. The destructor resumes a frozen server before it kills it.
  void Freeze();
  void Thaw();
  bool Running() const { return pid_ > 0; }

  uint16_t Port() const { return port_; }
  // A folder the server may create databases in (removed with the fixture).
  const std::filesystem::path& DataDir() const { return data_; }
  std::string DatabasePath(const std::string& name) const { return (data_ / name).string(); }
  // "127.0.0.1/PORT:/abs/path" of a database path on this server.
  std::string ConnectionString(const std::string& path) const;
  // Connection string of DatabasePath(name).
  std::string Database(const std::string& name) const {
    return ConnectionString(DatabasePath(name));
  }

  const std::string& SysdbaPassword() const { return sysdba_password_; }
  fb::ConnectParams Sysdba() const { return {"SYSDBA", sysdba_password_, "WIN1251"}; }

  // Creates a server login (as SYSDBA, through the server). The name must be an identifier and
  // the password letters and digits.
  void CreateUser(const std::string& name, const std::string& password) const;

  // What the server wrote to its standard output and error.
  std::string Output() const;

 private:
  void LayOutRoot();
  void CreateSecurityDatabase();
  bool AcceptsConnections() const;
  bool Reap(bool wait);  // true when the server process has ended

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::filesystem::path data_;
  std::string sysdba_password_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tracer::testing
