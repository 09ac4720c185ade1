// A private Firebird server process for tests: root folder, security database, start and stop.
#include "support/firebird_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/server_process_util.h"

// Runs a throwaway Firebird server out of one temporary folder. The constructor picks the password
// and port, lays out the engine's root, has isql create the security database and then calls
// Start, which polls with real logins until one succeeds. Both child programs go through Spawn
// with an environment that points at the private folders. The field pid_ is the shared state:
// Start sets it, Reap clears it, and the stop, kill and freeze calls act on it while it is
// positive. Port, password and folders outlive a stop, so Start can bring the same server back.
extern char** environ;

namespace tracer::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kServer = "/usr/sbin/firebird";
constexpr const char* kIsql = "/usr/bin/isql-fb";

int g_server_counter = 0;

bool Executable(const char* path) {
  return ::access(path, X_OK) == 0;
}

// Guards names that go into SQL unquoted: a letter first, then letters, digits, '_' or '$', at
// most 31 characters. "A$1" passes, "1A" fails on its first character. The casts matter because
// the ctype functions are undefined for negative char values.
bool IsIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 31 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

bool IsAlnum(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// SQL text literal.
std::string Quoted(const std::string& text) {
  // Doubling the quote keeps it inside the literal: O'Neil becomes 'O''Neil'.
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The environment of this process with the engine's root, lock and temporary folders replaced.
std::vector<std::string> EngineEnvironment(const fs::path& root, const fs::path& lock,
                                           const fs::path& tmp) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The whole name before '=' is compared, so a variable that merely begins with FIREBIRD is
    // kept. Dropping ISC_USER and ISC_PASSWORD keeps the caller's default login away from the
    // child.
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "FIREBIRD" || name == "FIREBIRD_LOCK" || name == "FIREBIRD_TMP" ||
        name == "ISC_USER" || name == "ISC_PASSWORD")
      continue;
    env.push_back(entry);
  }
  env.push_back("FIREBIRD=" + root.string());
  env.push_back("FIREBIRD_LOCK=" + lock.string());
  env.push_back("FIREBIRD_TMP=" + tmp.string());
  return env;
}

// Starts the program with standard input from /dev/null and both outputs appended to the file.
pid_t Spawn(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
            const fs::path& output) {
  // The program becomes argv[0]. It has to be inserted before the pointers are taken, since
  // inserting can move the strings; args and env are by-value copies that must stay alive until
  // posix_spawn returns.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value. The caller owns the returned pid and has
  // to wait for it.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

}  // namespace

bool FirebirdServer::Available() {
  return Executable(kServer) && Executable(kIsql);
}

const char* FirebirdServer::ServerBinary() {
  return kServer;
}

FirebirdServer::FirebirdServer(const std::string& tag) {
  // Process id plus counter keeps servers apart: the second server of process 812 with tag "a"
  // gets tracer_fbserver_a_812_2. A leftover folder of that name is removed first.
  dir_ = fs::temp_directory_path() / ("tracer_fbserver_" + tag + "_" + std::to_string(::getpid()) +
                                      "_" + std::to_string(++g_server_counter));
  fs::remove_all(dir_);
  root_ = dir_ / "root";
  data_ = dir_ / "data";
  for (const char* sub : {"root", "data", "lock", "tmp"}) fs::create_directories(dir_ / sub);
  sysdba_password_ = RandomPassword("Fb");
  // The port has to be known before LayOutRoot, which writes it into firebird.conf, and the
  // password before CreateSecurityDatabase, which stores it.
  port_ = FreeLoopbackPort();
  LayOutRoot();
  CreateSecurityDatabase();
  Start();
}

FirebirdServer::~FirebirdServer() {
  Kill();  // nothing of it is kept
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The engine's folders come from the program directory's root (intl/ copied, as there); the
// configuration is the server's own.
void FirebirdServer::LayOutRoot() {
  const fs::path dist_root = fs::path(TRACER_DIST_DIR) / "firebird";
  for (const auto& entry : fs::directory_iterator(dist_root)) {
    const std::string name = entry.path().filename().string();
    // These two must not be linked: writing firebird.conf below would otherwise go through the
    // link into the shared program directory.
    if (name == "firebird.conf" || name == "databases.conf") continue;
    if (name == "intl")
      fs::copy(entry.path(), root_ / name, fs::copy_options::recursive);
    else
      fs::create_symlink(entry.path(), root_ / name);
  }
  std::ofstream conf(root_ / "firebird.conf");
  conf << "# Private server of a test: loopback only, on its own port and security database.\n"
       << "ServerMode = Super\n"
       << "RemoteServicePort = " << port_ << "\n"
       << "RemoteBindAddress = 127.0.0.1\n"
       << "SecurityDatabase = " << (root_ / "security3.fdb").string() << "\n"
       << "UdfAccess = None\n";
  if (!conf) throw std::runtime_error("cannot write " + (root_ / "firebird.conf").string());
}

// An empty security database made by the embedded engine of isql, where the SRP plugin lays out
// its user table with SYSDBA's login.
void FirebirdServer::CreateSecurityDatabase() {
  const fs::path script = dir_ / "security.sql";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before isql reads it. The path has no host part, which is why no server need be running yet.
  std::ofstream(script) << "CREATE DATABASE " << Quoted((root_ / "security3.fdb").string()) << ";\n"
                        << "CREATE USER SYSDBA PASSWORD " << Quoted(sysdba_password_)
                        << " USING PLUGIN Srp;\n"
                        << "COMMIT;\n";
  const fs::path output = dir_ / "isql.out";
  const pid_t pid = Spawn(kIsql, {"-q", "-b", "-user", "SYSDBA", "-i", script.string()},
                          EngineEnvironment(root_, dir_ / "lock", dir_ / "tmp"), output);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 0 is not taken as enough; the database file must exist too. isql's own output goes
  // into the exception text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(root_ / "security3.fdb"))
    throw std::runtime_error("creating the security database failed: " + ReadWholeFile(output));
}

void FirebirdServer::Start() {
  // A second call is harmless while a process is held. After Stop or Kill it starts a new one on
  // the same root and port, and server.out is appended to, so Output covers earlier runs as well.
  if (Running()) return;
  pid_ = Spawn(kServer, {}, EngineEnvironment(root_, dir_ / "lock", dir_ / "tmp"),
               dir_ / "server.out");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!AcceptsConnections()) {
    // Checked after each failed login so that a server that dies early is reported at once instead
    // of after the full 30 seconds. The deadline is looked at only between attempts, so a slow
    // login can overrun it.
    if (Reap(false)) throw std::runtime_error("the Firebird server ended at start: " + Output());
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      throw std::runtime_error("the Firebird server did not accept connections within 30 s: " +
                               Output());
    }
    std::this_thread::sleep_for(20ms);
  }
}

// A login to the security database through the server: listening, and SYSDBA known.
bool FirebirdServer::AcceptsConnections() const {
  // A failed login just means "not yet" to Start. Exceptions of types other than fb::Error pass
  // through.
  try {
    fb::Attachment att =
        fb::Attachment::Open(ConnectionString((root_ / "security3.fdb").string()), Sysdba());
    att.Detach();
    return true;
  } catch (const fb::Error&) {
    return false;
  }
}

// Collects the exit status and forgets the pid, so later signals cannot hit an unrelated process
// that reused the number. Until this runs, Running() stays true even for a server that has
// crashed. With wait false, waitpid returns 0 for a live child and the result is false; an error
// from waitpid counts as ended.
bool FirebirdServer::Reap(bool wait) {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (r == pid_ || r < 0) {
    pid_ = -1;
    return true;
  }
  return false;
}

// Polls every 10 ms until the child is reaped. A frozen server leaves SIGTERM pending, so it uses
// up the grace time and ends through Kill with false.
bool FirebirdServer::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return true;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Blocks until the process is reaped, so on return its port and files are no longer held by it and
// the folder can be removed.
void FirebirdServer::Kill() {
  if (!Running()) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGKILL);
  Reap(true);
}

void FirebirdServer::Freeze() {
  if (Running()) ::kill(pid_, SIGSTOP);
}

void FirebirdServer::Thaw() {
  if (Running()) ::kill(pid_, SIGCONT);
}

std::string FirebirdServer::ConnectionString(const std::string& path) const {
  return "127.0.0.1/" + std::to_string(port_) + ":" + path;
}

void FirebirdServer::CreateUser(const std::string& name, const std::string& password) const {
  // Both values are pasted into the statement text, so these checks must come before it is built.
  // An unquoted name is folded to upper case by the engine: "tester" becomes TESTER.
  if (!IsIdentifier(name))
    throw std::invalid_argument("user name " + name + " is not an identifier");
  if (!IsAlnum(password))
    throw std::invalid_argument("the password of " + name + " is not letters and digits");
  fb::Attachment att =
      fb::Attachment::Open(ConnectionString((root_ / "security3.fdb").string()), Sysdba());
  att.ExecuteImmediate("CREATE USER " + name + " PASSWORD '" + password + "' USING PLUGIN Srp");
  att.Detach();
}

std::string FirebirdServer::Output() const {
  return ReadWholeFile(dir_ / "server.out");
}

}  // namespace tracer::testing
