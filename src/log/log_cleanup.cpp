/*
 * Deletes expired day folders together with their contents. A folder's age comes from the date in
 * its name, not from file times, and is compared in whole local days.
 */
#include "log/log_cleanup.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/date_time.h"

namespace tracer {

namespace {

namespace fs = std::filesystem;

// The day number of a "YYYY_MM_DD" name; nullopt for any other name.
std::optional<int> DayOfFolder(const std::string& name) {
  if (name.size() != 10 || name[4] != '_' || name[7] != '_') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  LocalDateTime t{std::stoi(name.substr(0, 4)),
                  std::stoi(name.substr(5, 2)),
                  std::stoi(name.substr(8, 2)),
                  0,
                  0,
                  0,
                  0};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) return std::nullopt;
  return static_cast<int>(ToDayNumber(t));
}

}  // namespace

int RemoveOldLogDays(const std::string& logs_dir, int keep_days,
                     std::chrono::system_clock::time_point now) {
  if (keep_days <= 0) return 0;
  LocalDateTime today = ToLocal(now);
  today.hour = today.minute = today.second = today.millisecond = 0;
  // With today as day 100 and keep_days 7 the limit is 93: folder 93 stays and 92 goes.
  const int oldest_kept = static_cast<int>(ToDayNumber(today)) - keep_days;
  std::error_code ec;
  int removed = 0;
  // With the error code, a missing or unreadable logs_dir gives an empty loop and a result of 0
  // instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(logs_dir, ec)) {
    if (!entry.is_directory(ec)) continue;
    const std::optional<int> day = DayOfFolder(entry.path().filename().string());
    if (!day || *day >= oldest_kept) continue;
    // A folder that could not be removed completely is not counted, and the loop goes on with the
    // next.
    if (fs::remove_all(entry.path(), ec) != static_cast<std::uintmax_t>(-1) && !ec) ++removed;
  }
  return removed;
}

}  // namespace tracer
