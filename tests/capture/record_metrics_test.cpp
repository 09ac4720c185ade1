// The status page's description of a stored row: table, receive time to the millisecond, CIC
// or else call reference, called or else calling digits, taken from the first line of each name
// whatever its case.
#include "capture/record_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "log/file_log.h"

namespace tracer {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

metrics::RecentRecord Noted(const Lines& lines, std::chrono::system_clock::time_point received) {
  metrics::Registry registry;
  NoteStored(registry, RecordView(lines), received);
  const metrics::Snapshot s = registry.Read();
  EXPECT_EQ(s.recent.size(), 1u);
  return s.recent.empty() ? metrics::RecentRecord{} : s.recent.back();
}

TEST(RecordMetricsTest, TheDescriptionTakesTheFirstLineOfEachName) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765000000123));
  struct Case {
    Lines lines;
    std::string table, key, digits;
  };
  const std::vector<Case> cases = {
      {{{"Table", "IAM"},
        {"CIC", "17"},
        {"CallingPartyNumber__Digits", "4930"},
        {"CalledPartyNumber__Digits", "0211"}},
       "IAM",
       "CIC 17",
       "0211"},
      {{{"TABLE", "Q931_SETUP"},
        {"callreference__value", "0x1a2b"},
        {"CallingPartyNumber__Digits", "4930"}},
       "Q931_SETUP",
       "CR 0x1a2b",
       "4930"},
      // An empty CIC gives way to the call reference, empty called digits to the calling ones.
      {{{"Table", "REL"},
        {"CIC", ""},
        {"CallReference__Value", "7"},
        {"CalledPartyNumber__Digits", ""},
        {"CallingPartyNumber__Digits", "1"}},
       "REL",
       "CR 7",
       "1"},
      {{{"Table", "ACM"}, {"CIC", "5"}, {"CIC", "6"}, {"Table", "ANM"}}, "ACM", "CIC 5", ""},
      {{{"Table", "SLTM"}}, "SLTM", "", ""},
  };
  for (const Case& c : cases) {
    const metrics::RecentRecord r = Noted(c.lines, t);
    EXPECT_EQ(r.table, c.table);
    EXPECT_EQ(r.key, c.key) << c.table;
    EXPECT_EQ(r.digits, c.digits) << c.table;
  }
}

TEST(RecordMetricsTest, TheTimeIsTheReceiveTimeToTheMillisecond) {
  using std::chrono::milliseconds;
  const Lines lines = {{"Table", "IAM"}};
  // Rows within one second, across a second, a minute and a day, and back in time.
  for (const int64_t ms :
       {1765000000000LL, 1765000000009LL, 1765000000999LL, 1765000001050LL, 1765000059999LL,
        1765000060000LL, 1765065599999LL, 1765065600001LL, 1765000000456LL}) {
    const auto t = std::chrono::system_clock::time_point(milliseconds(ms));
    EXPECT_EQ(Noted(lines, t).time, FormatDateTime("YYYY-MM-DD HH:NN:SS.ZZZ", t)) << ms;
  }
}

}  // namespace
}  // namespace tracer
