// WriteLog: the one logging entry point of the system, safe from every thread.
// join: a text of several lines is written as one line with the two characters "\n" between
// them (true) or as one line per text line (false). force: written even when the level is 0 or
// below.
#pragma once

#include <cstdint>
#include <string_view>

#include "log/service_log.h"
#include "platform/settings.h"

namespace tracer {

// What the log takes from the settings: the instance number that starts every line's file name
// and the level (the Protocol setting) that lines which are not forced must pass. The app sets it
// at start, from the command line and then from the settings read; until then every line passes.
struct LogConfig {
  int32_t instance = 0;
  int32_t level = kProtocolAll;
};
void SetLogConfig(const LogConfig& config);

void WriteLog(std::string_view text, bool join, bool force);

}  // namespace tracer
