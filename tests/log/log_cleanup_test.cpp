// Removal of old log day folders: only YYYY_MM_DD folders older than the kept days go.
#include "log/log_cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/date_time.h"

namespace tracer {
namespace {

namespace fs = std::filesystem;

// Builds a temporary tree of folders named like and unlike log days, runs RemoveOldLogDays on it
// with a pretended current time, and compares the names left on disk with the expected set.
TEST(LogCleanup, RemovesOnlyDayFoldersOlderThanTheKeptDays) {
  const fs::path dir = fs::temp_directory_path() / ("log_cleanup_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // "Now" is 2024-03-10 12:00 local time; keeping 30 days keeps 2024-02-09 and later.
  const LocalDateTime noon{2024, 3, 10, 12, 0, 0, 0};
  // The real clock is shifted by the difference of the two day numbers, turned from days into
  // milliseconds, so the result does not depend on the date of the run.
  const auto now = std::chrono::system_clock::now() +
                   std::chrono::milliseconds(
                       static_cast<int64_t>((ToDayNumber(noon) - NowAsDayNumber()) * 86400000.0));
  // 2024_1_01 is old enough to go but stays because its month has one digit; 2024_13_01 names no
  // real month.
  const std::set<std::string> kept = {"2024_03_10", "2024_02_09", "2024_02_29",
                                      "notes",      "2024_13_01", "2024_1_01"};
  const std::set<std::string> removed = {"2024_02_08", "2023_12_31", "1999_01_01"};
  for (const auto& names : {kept, removed})
    for (const std::string& name : names) {
      fs::create_directories(dir / name);
      std::ofstream(dir / name / "1_10_tracer.log") << "line\r\n";
    }
  std::ofstream(dir / "2020_01_01") << "a file, not a day folder";

  EXPECT_EQ(RemoveOldLogDays(dir.string(), 0, now), 0) << "0 keeps everything";
  EXPECT_EQ(RemoveOldLogDays(dir.string(), 30, now), static_cast<int>(removed.size()));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    left.insert(entry.path().filename().string());
  std::set<std::string> expected = kept;
  expected.insert("2020_01_01");
  EXPECT_EQ(left, expected);
  // A missing folder yields a count of 0.
  EXPECT_EQ(RemoveOldLogDays((dir / "missing").string(), 30, now), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tracer
