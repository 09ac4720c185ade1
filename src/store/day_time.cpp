// The LocalTime value of a message record as a Firebird timestamp.
#include "store/day_time.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "common/date_time.h"
#include "store/fb_client.h"

namespace tracer {

namespace {
constexpr double kFirstDay = -693593.0;  // 1 January 0001
constexpr double kEndDay = 2958466.0;    // 1 January 10000
}  // namespace

namespace {

// text is the value as the record gave it; empty for a typed day number, which is written out
// only when an error names it.
ISC_TIMESTAMP Convert(double days, std::string_view text) {
  const auto quoted = [&] {
    return "'" + (text.empty() ? FormatDayNumber(days) : std::string(text)) + "'";
  };
  if (!std::isfinite(days))
    throw std::invalid_argument(quoted() + " is not a valid floating point value");
  if (days <= kFirstDay - 1.0 || days >= kEndDay)
    throw std::out_of_range(quoted() + " is not a valid date and time");
  const LocalDateTime t = FromDayNumber(days);
  if (t.year < 1 || t.year > 9999)
    throw std::out_of_range(quoted() + " is not a valid date and time");
  Firebird::IUtil* util = fb::Master()->getUtilInterface();
  ISC_TIMESTAMP ts;
  ts.timestamp_date = util->encodeDate(
      static_cast<unsigned>(t.year), static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  ts.timestamp_time =
      util->encodeTime(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                       static_cast<unsigned>(t.second), static_cast<unsigned>(t.millisecond) * 10u);
  return ts;
}

}  // namespace

ISC_TIMESTAMP LocalTimeTextToTimestamp(std::string_view text) {
  const std::optional<double> days = ParseDayNumber(text);
  if (!days)
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid floating point value");
  return Convert(*days, text);
}

ISC_TIMESTAMP DayNumberToTimestamp(double days) {
  return Convert(days, {});
}

}  // namespace tracer
