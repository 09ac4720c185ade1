// Removal of old day folders (Logs/YYYY_MM_DD) of the service log.
#pragma once

#include <chrono>
#include <string>

namespace tracer {

// Removes the folders below logs_dir named YYYY_MM_DD whose day lies more than keep_days days
// before the local day of `now`; other entries stay. keep_days 0 or less removes nothing.
// Returns the number of folders removed.
int RemoveOldLogDays(const std::string& logs_dir, int keep_days,
                     std::chrono::system_clock::time_point now);

}  // namespace tracer
