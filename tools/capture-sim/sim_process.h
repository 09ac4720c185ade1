// Runs capture-sim as a child process for tests and benchmarks: starts it, learns the port it
// listens on from its first line of output, signals it and collects its output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tracer::sim {

class TSimProcess {
 public:
  // Starts `executable` with `arguments` and waits (at most 10 s) for "listening on ADDRESS:PORT".
  // Throws std::runtime_error when it does not get there.
  TSimProcess(const std::string& executable, const std::vector<std::string>& arguments);
  ~TSimProcess();  // kills the child when it still runs
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  uint16_t Port() const { return port_; }
  void Signal(int signal);
  // Waits for the child to end (at most timeout_ms, then kills it); returns its exit status
  // (-1 when it was killed). Collects the rest of its output.
  int Wait(int timeout_ms = 10000);
  const std::string& Output() const { return output_; }

 private:
  void ReadAvailable(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  uint16_t port_ = 0;
  std::string output_;
};

}  // namespace tracer::sim
