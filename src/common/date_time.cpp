/*
 * Converts between system time, local calendar fields, day numbers and text. Dates pass through a
 * count of days from 1970-01-01, which kEpochOffsetDays shifts to the day-number origin.
 * ToDayNumber and FromDayNumber must keep the same rule for negative values, or a round trip would
 * change the time of day.
 */
#include "common/date_time.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tracer {

namespace {
// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
  // negative years.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Counts days from 1 March: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives 145999 /
  // 365 = 399; without the last term it would be 400, a year too many.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp 0 is March; 10 and 11 are January and February, which belong to the next calendar year,
  // hence the one added to y.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr long long kEpochOffsetDays = 25569;  // 1899-12-30 .. 1970-01-01
}  // namespace

LocalDateTime ToLocal(std::chrono::system_clock::time_point when) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  // Integer division rounds towards zero, so 1 ms before the epoch arrives as second 0 and -1 ms;
  // it becomes second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis};
}

double ToDayNumber(const LocalDateTime& t) {
  const double days = static_cast<double>(DaysFromCivil(t.year, t.month, t.day) + kEpochOffsetDays);
  const double time =
      (t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.millisecond) / 86400000.0;
  // 29 December 1899 06:00 is day -1 with a quarter day, written as -1.25 and not -0.75.
  return days >= 0 ? days + time : days - time;
}

LocalDateTime FromDayNumber(double days) {
  long long whole = static_cast<long long>(std::floor(days));
  double fraction = days - static_cast<double>(whole);
  // For -1.25, floor would give day -2 and 0.75; ceil gives day -1 and 0.25, which is 06:00.
  if (days < 0) {  // negative day numbers count the time of day away from zero
    whole = static_cast<long long>(std::ceil(days));
    fraction = static_cast<double>(whole) - days;
  }
  long long ms = std::llround(fraction * 86400000.0);
  // Rounding can reach a full day: a fraction of 0.9999999999 gives 86400000 ms, which must become
  // 00:00 of the next day, not hour 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++whole;
  }
  LocalDateTime t{};
  CivilFromDays(whole - kEpochOffsetDays, t.year, t.month, t.day);
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

double NowAsDayNumber() {
  return ToDayNumber(ToLocal(std::chrono::system_clock::now()));
}

std::string FormatDayNumber(double days) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15G", days);
  return buffer;
}

std::optional<double> ParseDayNumber(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // from_chars accepts a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "12x" gives nothing, and neither does blank text.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace tracer
