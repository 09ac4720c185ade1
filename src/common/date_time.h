// Local date-times as day numbers: days since 30 December 1899 00:00, the fraction being the time
// of day. Texts use "." as the decimal separator and up to 15 significant digits.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tracer {

struct LocalDateTime {
  int year, month, day, hour, minute, second, millisecond;
};

LocalDateTime ToLocal(std::chrono::system_clock::time_point when);
double ToDayNumber(const LocalDateTime& t);
LocalDateTime FromDayNumber(double days);  // rounded to the millisecond
double NowAsDayNumber();
std::string FormatDayNumber(double days);                     // "46000.5"
std::optional<double> ParseDayNumber(std::string_view text);  // blanks around are allowed

}  // namespace tracer
