// A private program directory for a test run of an executable from build/dist: the executable is
// copied (so that its settings file and Logs/ land in the private folder) and every other entry
// of build/dist (catalogues, libraries, the database root) is linked.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tracer::testing {

class ProgramDirFixture {
 public:
  explicit ProgramDirFixture(const std::string& program, const std::string& tag) {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("tracer_run_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path dist = TRACER_DIST_DIR;
    for (const auto& entry : fs::directory_iterator(dist)) {
      const std::string name = entry.path().filename().string();
      if (name == program) {
        fs::copy_file(entry.path(), dir_ / name);
      } else if (name != "Logs" && name != "Journal" && name.find(".ini") == std::string::npos &&
                 name.find(".fdb") == std::string::npos) {
        fs::create_symlink(entry.path(), dir_ / name);
      }
    }
    program_ = (dir_ / program).string();
    // Instance guards of this run stay private to it.
    ::setenv("TRACER_LOCK_DIR", (dir_ / "locks").c_str(), 1);
  }
  ~ProgramDirFixture() { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& Dir() const { return dir_; }
  const std::string& Program() const { return program_; }

  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string ReadFile(const std::filesystem::path& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every log file of the run, concatenated.
  std::string AllLogs() const {
    std::string text;
    const auto logs = dir_ / "Logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(logs)) {
      if (e.is_regular_file()) text += ReadFile(std::filesystem::relative(e.path(), dir_));
    }
    return text;
  }

 private:
  std::filesystem::path dir_;
  std::string program_;
};

}  // namespace tracer::testing
