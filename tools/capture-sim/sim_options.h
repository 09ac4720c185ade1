// Command line of capture-sim.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim_server.h"

namespace tracer::sim {

struct TCommandLine {
  TSimOptions Options;
  std::string Replay;  // replay file; empty = generate
};

// Parses "ADDRESS:PORT", "A.B.C" and "ss7=60,isdn=40"; each throws std::invalid_argument naming the
// option and value that are wrong.
void ParseListen(const std::string& text, TSimOptions& options);
void ParseVersion(const std::string& text, TSimOptions& options);
TTrafficMix ParseMix(const std::string& text);

}  // namespace tracer::sim
