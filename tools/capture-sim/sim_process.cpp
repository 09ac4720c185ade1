// Child process handling for capture-sim.
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

// Runs the simulator as a child with its standard output on a pipe and gathers what it prints.
// ReadAvailable is the one reader: the constructor calls it until the port appears, and Wait calls
// it so that a full pipe cannot block the child. A positive pid_ means a child still to be reaped
// and a non-negative out_fd_ an open pipe; both return to -1 once dealt with, so nothing is
// signalled or closed twice.
extern char** environ;

namespace tracer::sim {

TSimProcess::TSimProcess(const std::string& executable, const std::vector<std::string>& arguments) {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of spawned programs; the copy made on standard output
  // loses the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> args{executable};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into args, which must not change until the spawn is done.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, reading would never reach end of file.
  close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + executable);
  }
  // The newline is required so that a port number split between two reads is not taken half read.
  const std::regex listening("listening on [^\\n]*:([0-9]+)\\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::smatch match;
  while (!std::regex_search(output_, match, listening)) {
    if (std::chrono::steady_clock::now() > deadline || out_fd_ < 0) {
      const std::string output = output_;
      // The destructor does not run for a constructor that throws, so the child and the pipe are
      // cleaned up here.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      if (out_fd_ >= 0) close(out_fd_);
      out_fd_ = -1;
      throw std::runtime_error("capture-sim did not start listening: " + output);
    }
    ReadAvailable(100);
  }
  port_ = static_cast<uint16_t>(std::stoi(match[1]));
}

TSimProcess::~TSimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void TSimProcess::ReadAvailable(int timeout_ms) {
  if (out_fd_ < 0) {
    // Sleeping keeps the callers' polling loops from spinning once the pipe is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  pollfd entry{out_fd_, POLLIN, 0};
  if (poll(&entry, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t count = read(out_fd_, buffer, sizeof buffer);
  if (count > 0) {
    output_.append(buffer, static_cast<std::size_t>(count));
  } else {
    close(out_fd_);
    out_fd_ = -1;
  }
}

void TSimProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int TSimProcess::Wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (true) {
    ReadAvailable(20);
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
  }
  // The child is reaped and its id may be reused, so it must not be signalled again. What remains
  // in the pipe is then read to its end.
  pid_ = -1;
  while (out_fd_ >= 0) ReadAvailable(1000);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tracer::sim
