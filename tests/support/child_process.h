// Starting, signalling and waiting for a child program in tests.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Spawns a program with this process's environment and follows it by polling, so that a test can
// bound every wait. The constructor sets the pid, Wait reaps the child and records its status, and
// the other methods judge the child's state from those two fields. WaitUntil polls in the same way
// for a condition of the caller's choice.
extern char** environ;

namespace tracer::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers go into argv_text, which must be complete by now: a later insert could move
    // its strings.
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    // SIGKILL alone would leave a zombie, so the child is reaped too.
    if (Running()) {
      Signal(SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // An exited child still counts as running until Wait has reaped it.
  bool Running() const { return pid_ > 0 && !status_; }
  void Signal(int sig) const {
    // Once reaped, the pid may belong to another process, and kill with -1 would signal every
    // process it may reach.
    if (Running()) ::kill(pid_, sig);
  }
  // The exit code (or 128 + signal number), or nothing when the child is still running after
  // the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A child ended by SIGKILL (9) gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // Checked after waitpid, so even a zero timeout polls once.
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Later calls return the same stored status; a child that never started gives nothing at once.
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls the condition until it holds or the timeout passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tracer::testing
