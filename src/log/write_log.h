// WriteLog: the one logging entry point of the system, safe from every thread.
// join: a text of several lines is written as one line with the two characters "\n" between
// them (true) or as one line per text line (false). force: written even when Protocol <= 0.
#pragma once

#include <string_view>

#include "log/service_log.h"

namespace tracer {

void WriteLog(std::string_view text, bool join, bool force);

}  // namespace tracer
