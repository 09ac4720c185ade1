// tracer-calls ladder <id>: the call's header and its messages as a plain-text ladder, for a
// ticket. The Q.850 cause texts come from CFG/Q850Causes.ini beside the program.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "calls_database.h"

namespace tracer::callstool {

// Exit code of a call that is not in the database.
inline constexpr int kNoSuchCall = 3;

// Prints the ladder of the call to `out`: 0, or kNoSuchCall with a line on `err`. Throws
// fb::Error when the database cannot be read.
int PrintLadder(const DatabaseLogin& login, int64_t call_id, const std::string& program_dir,
                std::ostream& out, std::ostream& err);

}  // namespace tracer::callstool
