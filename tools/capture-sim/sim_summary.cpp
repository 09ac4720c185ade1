// Summary text and JSON.
#include "sim_summary.h"

#include <cstdio>

#include "sim_frame.h"

namespace tracer::sim {
namespace {

// Turns per-name frame counts into figures and two renderings. Heartbeats and start information
// sit in the same map as signalling frames; Messages() removes those two from a copy, and the
// total, the text and the JSON list all build on that copy, so they agree. A name that was never
// counted reads as 0 and is not added to the map.
uint64_t CountOf(const std::map<std::string, uint64_t>& counts, const std::string& name) {
  const auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

std::map<std::string, uint64_t> TSimSummary::Messages() const {
  auto messages = counts_;
  messages.erase(kHeartbeatName);
  messages.erase(kStartInfoName);
  return messages;
}

uint64_t TSimSummary::Heartbeats() const {
  return CountOf(counts_, kHeartbeatName);
}
uint64_t TSimSummary::StartInfos() const {
  return CountOf(counts_, kStartInfoName);
}

uint64_t TSimSummary::SignallingTotal() const {
  uint64_t total = 0;
  for (const auto& [name, count] : Messages()) total += count;
  return total;
}

std::string TSimSummary::Text() const {
  std::string text = "capture-sim: frames sent\n";
  char line[256];
  for (const auto& [name, count] : Messages()) {
    std::snprintf(line, sizeof line, "  %-28s %llu\n", name.c_str(),
                  static_cast<unsigned long long>(count));
    text += line;
  }
  // One buffer holds all three lines: with 20-digit counts they take 3 * 52 = 156 characters,
  // below the 256 available.
  std::snprintf(line, sizeof line, "  %-28s %llu\n  %-28s %llu\n  %-28s %llu\n",
                "signalling frames", static_cast<unsigned long long>(SignallingTotal()),
                "heartbeats", static_cast<unsigned long long>(Heartbeats()), "start information",
                static_cast<unsigned long long>(StartInfos()));
  return text + line;
}

std::string TSimSummary::Json() const {
  std::string json = "{";
  bool first = true;
  for (const auto& [name, count] : Messages()) {
    if (!first) json += ",";
    first = false;
    json += "\n  \"" + name + "\": " + std::to_string(count);  // names are plain identifiers
  }
  // With no messages `first` is still true, so the result is "{}" on one line.
  return json + (first ? "}\n" : "\n}\n");
}

}  // namespace tracer::sim
