// Running tracer-decode from a test: its exit code, standard output and standard error, and
// its text output split into records.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ss7/test_helpers.h"

namespace tracer {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs tracer-decode with the arguments (already shell-quoted) and the given standard input.
inline ToolRun Decode(const std::string& args, const std::string& input = "") {
  testing::TempFolder folder;
  folder.Write("in.txt", input);
  const std::string command = std::string(TRACER_DIST_DIR "/tracer-decode ") + args + " <" +
                              folder.Dir() + "in.txt >" + folder.Dir() + "out.txt 2>" +
                              folder.Dir() + "err.txt";
  const int status = std::system(command.c_str());
  ToolRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(folder.Dir() + "out.txt");
  run.err = ReadFile(folder.Dir() + "err.txt");
  return run;
}

inline std::vector<std::vector<std::string>> Records(const std::string& out) {
  std::vector<std::vector<std::string>> records(1);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      records.emplace_back();
    } else {
      records.back().push_back(line);
    }
  }
  if (records.back().empty()) records.pop_back();
  return records;
}

}  // namespace tracer
