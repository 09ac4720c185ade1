// The LocalTime value of a message record (a day number: days since 30 December 1899, the
// fraction being the time of day) as a Firebird timestamp.
#pragma once

#include <firebird/Interface.h>

#include <string_view>

namespace tracer {

// Parses the text (blanks and control characters around it ignored, "." as decimal separator)
// and converts the day number, rounded to the millisecond. Throws std::invalid_argument for a
// text that is not a number and std::out_of_range for a date outside the years 1 to 9999.
ISC_TIMESTAMP LocalTimeTextToTimestamp(std::string_view text);
// Converts a day number, rounded to the millisecond; std::invalid_argument / std::out_of_range
// as above.
ISC_TIMESTAMP DayNumberToTimestamp(double days);

}  // namespace tracer
