// What the simulator sent: frames per message name, counted once fully written to the socket.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tracer::sim {

class TSimSummary {
 public:
  void Count(const std::string& name) { ++counts_[name]; }
  // Signalling frames only (heartbeats and start information left out), by summary name.
  std::map<std::string, uint64_t> Messages() const;
  uint64_t Heartbeats() const;
  uint64_t StartInfos() const;
  uint64_t SignallingTotal() const;
  // Readable report, one message per line.
  std::string Text() const;
  // JSON object mapping each message name to its count ("other" for frames without a table).
  std::string Json() const;

 private:
  std::map<std::string, uint64_t> counts_;
};

}  // namespace tracer::sim
