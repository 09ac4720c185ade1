// The texts of the Q.850 cause values, read from the catalogues' shared literal file
// (CFG/Q850Causes.ini, [Literals]), for the call pages and tools.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tracer::callsearch {

class CauseTexts {
 public:
  CauseTexts() = default;
  // The [Literals] of the file; an unreadable file gives no texts (the values show alone).
  static CauseTexts Load(const std::string& path);
  // CFG/Q850Causes.ini below the directory (with its trailing '/').
  static CauseTexts LoadFromProgramDir(const std::string& program_dir);

  // "User busy" for 17; empty for a value without a text.
  std::string_view Text(int cause) const;
  // "17 User busy", or "17" without a text.
  std::string Describe(int cause) const;

 private:
  std::map<int, std::string> texts_;
};

}  // namespace tracer::callsearch
