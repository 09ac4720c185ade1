// What the end-to-end runs share: the messages the service stores in them, and the per-message
// frame counts that capture-sim writes with --summary-json.
#pragma once

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tracer::testing {

// Ties sent frames to stored rows: each name is an ActiveMessages entry, the suffix of a TBMES_
// table and a key looked up in ReadSummary's map, so its spelling must suit all three. A name the
// summary lacks counts as 0 expected rows.
inline const std::vector<std::string> kActive = {"IAM",
                                                 "SAM",
                                                 "ACM",
                                                 "CPG",
                                                 "ANM",
                                                 "SUS",
                                                 "RES",
                                                 "REL",
                                                 "RLC",
                                                 "BLO",
                                                 "BLA",
                                                 "UBL",
                                                 "UBA",
                                                 "GRS",
                                                 "GRA",
                                                 "CGB",
                                                 "CGBA",
                                                 "RSC",
                                                 "Q931_SETUP",
                                                 "Q931_CALL_PROCEEDING",
                                                 "Q931_ALERTING",
                                                 "Q931_PROGRESS",
                                                 "Q931_CONNECT",
                                                 "Q931_CONNECT_ACKNOWLEDGE",
                                                 "Q931_DISCONNECT",
                                                 "Q931_RELEASE",
                                                 "Q931_RELEASE_COMPLETE",
                                                 "Q931_STATUS"};

// Scans for name and number pairs instead of parsing JSON, so pairs in nested objects land in the
// same flat map. A file that cannot be opened gives an empty map, not an error.
inline std::map<std::string, int> ReadSummary(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  std::map<std::string, int> counts;
  // Digits must follow the colon, with only whitespace between: "IAM": 12 gives 12, "x": 1.5 gives
  // 1, and quoted or negative values are skipped.
  const std::regex entry("\"([A-Za-z0-9_]+)\"\\s*:\\s*([0-9]+)");
  // The iterator refers to json and entry, so both must outlive the loop.
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry);
       it != std::sregex_iterator(); ++it) {
    // A repeated name keeps its last number; one too large for int makes stoi throw.
    counts[(*it)[1]] = std::stoi((*it)[2]);
  }
  return counts;
}

}  // namespace tracer::testing
