// A private PostgreSQL server for tests: initdb, pg_ctl start and stop, a login and a database.
#include "support/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/server_process_util.h"

// Runs a throwaway PostgreSQL cluster by calling initdb and pg_ctl through Run, which waits for
// the program and returns its exit code. The constructor creates the cluster, starts it on a free
// port with up to three tries, and adds the test's role and database over a superuser connection.
// The postmaster is not a child of this process, so Kill, Freeze and Thaw find it through
// postmaster.pid in the data folder. The flag running_ records the outcome of these calls; it does
// not probe the server.
extern char** environ;

namespace tracer::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnprivilegedUser = "nobody";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

bool RunAsUnprivileged() {
  return ::geteuid() == 0;
}

// Gives the folder (and what is in it) to the unprivileged user when running as root.
void HandOver(const fs::path& path) {
  // Without root the files already belong to the user who runs the server. The chown covers just
  // the given path, so a file created later in the folder needs its own call.
  if (!RunAsUnprivileged()) return;
  const passwd* pw = ::getpwnam(kUnprivilegedUser);
  if (pw == nullptr) throw std::runtime_error(std::string("no user ") + kUnprivilegedUser);
  if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
    throw std::runtime_error("cannot chown " + path.string());
}

}  // namespace

std::string PostgresServer::BinDir() {
  // TRACER_PG_BIN names another installation's bin folder (with or without the final '/').
  const char* dir = std::getenv("TRACER_PG_BIN");
  // An empty variable counts as unset. The result ends in '/' either way, because callers append
  // the program name directly.
  if (dir == nullptr || *dir == '\0') return "/usr/lib/postgresql/15/bin/";
  std::string path(dir);
  if (path.back() != '/') path += '/';
  return path;
}

bool PostgresServer::Available() {
  for (const char* p : {"initdb", "pg_ctl", "postgres"})
    if (::access((BinDir() + p).c_str(), X_OK) != 0) return false;
  // setpriv is needed only when the tests run as root.
  return !RunAsUnprivileged() || ::access(kSetpriv, X_OK) == 0;
}

int PostgresServer::Run(const std::string& program, const std::vector<std::string>& args,
                        const fs::path& log) const {
  std::vector<std::string> argv_text;
  // As root the command line becomes setpriv, its options, then the program. setpriv replaces
  // itself with the program, so the pid waited for and its exit status are the program's own.
  if (RunAsUnprivileged())
    argv_text = {kSetpriv, std::string("--reuid=") + kUnprivilegedUser, "--regid=nogroup",
                 "--clear-groups"};
  argv_text.push_back(BinDir() + program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The server's children must not hold the test's other descriptors; stdin from /dev/null.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv_text[0]);
  int status = 0;
  // A signal handler can interrupt the wait; retrying keeps status from being read before it is
  // filled in.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal is reported the way shells do it: SIGKILL (9) gives 128 + 9 = 137,
  // which callers treat as failure like other nonzero codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

PostgresServer::PostgresServer(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / ("tracer-pg-" + tag + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place and makes the folder accessible to its owner alone, so
  // HandOver must follow before the unprivileged initdb can work in it.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  data_ = dir_ / "data";
  HandOver(dir_);
  password_ = RandomPassword("Pg");
  superuser_password_ = RandomPassword("Pg");
  const fs::path pwfile = dir_ / "superuser.pw";
  std::ofstream(pwfile) << superuser_password_ << "\n";
  // The file was written by this process after the folder was handed over, so it needs its own
  // change of owner for initdb to read it.
  HandOver(pwfile);
  const fs::path log = dir_ / "initdb.log";
  const int rc = Run("initdb",
                     {"-D", data_.string(), "-U", "postgres", "--auth=scram-sha-256",
                      "--pwfile=" + pwfile.string(), "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                     log);
  // Removed before the exit code is looked at, so the plain-text password file goes away on
  // failure too.
  fs::remove(pwfile);
  if (rc != 0) {
    // The log lies inside the folder, so it has to be read before the folder is removed.
    const std::string out = ReadWholeFile(log);
    fs::remove_all(dir_);
    throw std::runtime_error("initdb failed (" + std::to_string(rc) + "):\n" + out);
  }
  // No Unix socket anywhere; a test server needs no durability across a machine crash.
  std::ofstream(data_ / "postgresql.conf", std::ios::app)
      << "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = ''\nfsync = off\n"
         "full_page_writes = off\nlogging_collector = off\n";
  try {
    // Attempts 0 and 1 swallow a failed start and pick a new port; attempt 2 rethrows. The port is
    // passed on the command line by Start, so a retry leaves postgresql.conf alone.
    for (int attempt = 0;; ++attempt) {
      port_ = FreeLoopbackPort();
      try {
        Start();
        break;
      } catch (const std::runtime_error&) {
        if (attempt == 2) throw;  // another process may have taken the port meanwhile
      }
    }
    pg::Connection su = ConnectSuperuser();
    // The role comes first because the database names it as owner. The statements are sent
    // separately, as CREATE DATABASE cannot run inside a transaction block.
    su.Exec("CREATE ROLE " + std::string(kLogin) + " LOGIN PASSWORD " +
            pg::QuoteLiteral(password_));
    su.Exec("CREATE DATABASE " + std::string(kDatabase) + " OWNER " + kLogin);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the server and folder are cleaned up
    // here.
    if (running_) Kill();
    fs::remove_all(dir_);
    throw;
  }
}

PostgresServer::~PostgresServer() {
  try {
    if (running_) Stop();
  } catch (...) {
  }
  // Still true if Stop threw before it could clear the flag, for example when pg_ctl could not be
  // spawned.
  if (running_) Kill();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void PostgresServer::Start() {
  // With -w, pg_ctl returns once the server is ready or 30 seconds have passed, so no polling is
  // needed here. The -o value is a single argument handed on to the server; -l sends the server's
  // own output to server.log, apart from pg_ctl's messages.
  const int rc = Run("pg_ctl",
                     {"-D", data_.string(), "-l", (dir_ / "server.log").string(), "-w", "-t", "30",
                      "-o", "-p " + std::to_string(port_), "start"},
                     dir_ / "pg_ctl.log");
  if (rc != 0)
    throw std::runtime_error("PostgreSQL did not start on port " + std::to_string(port_) + ":\n" +
                             ReadWholeFile(dir_ / "pg_ctl.log") + Log());
  running_ = true;
}

void PostgresServer::Stop() {
  if (!running_) return;
  const int rc = Run("pg_ctl", {"-D", data_.string(), "-m", "fast", "-w", "-t", "30", "stop"},
                     dir_ / "pg_ctl.log");
  // A frozen server cannot act on the shutdown request, so pg_ctl times out and this path kills
  // it.
  if (rc != 0) {
    Kill();
    return;
  }
  running_ = false;
}

void PostgresServer::Kill() {
  // The first line of postmaster.pid is the pid. If the file is absent or unreadable, no signal is
  // sent and only the flag is cleared. The wait below is bounded: 500 rounds of 10 ms, about 5
  // seconds.
  std::ifstream pidfile(data_ / "postmaster.pid");
  pid_t pid = 0;
  if (pidfile >> pid && pid > 0) {
    ::kill(pid, SIGKILL);
    // Not our child (pg_ctl started it): wait until it is gone.
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  running_ = false;
}

namespace {

// The postmaster's pid and those of its children (from /proc/<pid>/stat: field 4 is the parent).
std::vector<pid_t> ServerProcesses(const fs::path& data) {
  std::ifstream pidfile(data / "postmaster.pid");
  pid_t postmaster = 0;
  if (!(pidfile >> postmaster) || postmaster <= 0) return {};
  // The postmaster leads the list, so Freeze stops the process that forks backends before it stops
  // the backends.
  std::vector<pid_t> pids{postmaster};
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces, so read after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a b) S 7 1" the rest is " S 7 1", giving state S and parent 7; 42 is added if the
    // postmaster is 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == postmaster) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace

void PostgresServer::Freeze() {
  for (pid_t pid : ServerProcesses(data_)) ::kill(pid, SIGSTOP);
}

void PostgresServer::Thaw() {
  // The list is built afresh from /proc, where stopped processes still appear, so nothing has to
  // be remembered from Freeze.
  for (pid_t pid : ServerProcesses(data_)) ::kill(pid, SIGCONT);
}

std::string PostgresServer::Uri() const {
  return "postgresql://" + std::string(kLogin) + "@127.0.0.1:" + std::to_string(port_) + "/" +
         kDatabase;
}

pg::Connection PostgresServer::Connect() const {
  // The password travels as a separate argument, which keeps it out of the URI text.
  return pg::Connection::Open(Uri() + "?sslmode=disable", password_);
}

pg::Connection PostgresServer::ConnectSuperuser(const std::string& database) const {
  return pg::Connection::Open("postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" +
                                  database + "?sslmode=disable",
                              superuser_password_);
}

std::string PostgresServer::Log() const {
  return ReadWholeFile(dir_ / "server.log");
}

}  // namespace tracer::testing
