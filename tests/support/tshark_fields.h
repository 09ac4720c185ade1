// tshark as an independent reader of capture files in tests: whether it is installed, and the
// fields it shows per packet (`tshark -r FILE -T fields -e ...`).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tracer::testing {

inline bool HaveTshark() {
  return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

struct TsharkRun {
  int exit_code = -1;
  // One row per packet, one column per field (its first occurrence; empty when absent).
  std::vector<std::vector<std::string>> rows;
};

// `options` go before -r (e.g. a preference); `path` is quoted by the caller if needed.
inline TsharkRun TsharkFields(const std::string& path, const std::vector<std::string>& fields,
                              const std::string& options = "") {
  std::string command =
      "tshark " + options + " -r " + path + " -T fields -E separator=/t -E occurrence=f";
  for (const std::string& field : fields) command += " -e " + field;
  command += " 2>/dev/null";
  TsharkRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::stringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    std::stringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) row.push_back(cell);
    row.resize(fields.size());
    run.rows.push_back(std::move(row));
  }
  return run;
}

}  // namespace tracer::testing
