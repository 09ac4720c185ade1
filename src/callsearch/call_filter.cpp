// Checking and typing the filters of a call search.
#include "callsearch/call_filter.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "callsearch/number_digits.h"
#include "common/ascii_case.h"
#include "common/date_time.h"
#include "common/int_conv.h"

namespace tracer::callsearch {

namespace {

// Times are day numbers held as doubles, so an hour is a twenty-fourth of a day.
constexpr double kHour = 1.0 / 24;

// Gives every refusal in this file the "name=value: why" form that FilterError promises. It does
// not return, so callers may use a value straight after their check, and OneOf can end on it
// without a return.
[[noreturn]] void Refuse(std::string_view name, std::string_view value, std::string_view why) {
  throw FilterError(std::string(name) + "=" + std::string(value) + ": " + std::string(why));
}

// The whole text must be the number: "12x" stops the parse at the x and is refused, as are a
// leading blank or plus sign. A number too large for 64 bits also gets the "not a whole number"
// answer, since from_chars reports it as an error.
int64_t WholeNumber(std::string_view name, std::string_view value, int64_t low, int64_t high) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size())
    Refuse(name, value, "not a whole number");
  if (n < low || n > high)
    Refuse(name, value, "must be " + std::to_string(low) + " to " + std::to_string(high));
  return n;
}

std::string Digits(std::string_view name, std::string_view value) {
  std::string digits = SearchDigits(value);
  // The length is checked on the reduced digits, not on the text as typed.
  if (digits.size() < kMinSearchDigits)
    Refuse(name, value,
           "needs at least " + std::to_string(kMinSearchDigits) + " digits after leading zeros");
  return digits;
}

// Case of the value does not matter, but the allowed words must be upper case to match. The
// upper-case form is what is returned: "busy" gives "BUSY".
std::string OneOf(std::string_view name, std::string_view value,
                  std::initializer_list<std::string_view> allowed) {
  const std::string upper = AsciiUpper(value);
  std::string list;
  for (std::string_view a : allowed) {
    if (upper == a) return upper;
    list += (list.empty() ? "" : ", ") + std::string(a);
  }
  Refuse(name, value, "must be one of " + list);
}

// The month must already be known to be 1 to 12, as it indexes the table. 2000 is a leap year,
// 1900 is not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<double> ParseLocalIsoTime(std::string_view text) {
  LocalDateTime t{};
  // YYYY-MM-DDTHH:MM
  if (text.size() < 16 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':')
    return std::nullopt;
  if (!FixedDigitsAt(text, 0, 4, t.year) || !FixedDigitsAt(text, 5, 2, t.month) ||
      !FixedDigitsAt(text, 8, 2, t.day) || !FixedDigitsAt(text, 11, 2, t.hour) ||
      !FixedDigitsAt(text, 14, 2, t.minute))
    return std::nullopt;
  // Position 16 follows the minutes. A fraction is reached only after seconds, because anything at
  // 16 must be a colon.
  size_t at = 16;
  if (at < text.size()) {
    if (text[at] != ':' || !FixedDigitsAt(text, at + 1, 2, t.second)) return std::nullopt;
    at += 3;
  }
  if (at < text.size()) {
    // A fraction of a second: milliseconds are kept.
    if (text[at] != '.' || at + 1 == text.size()) return std::nullopt;
    // The weight runs 100, 10, 1 and then 0, so digits past the third are still checked but add
    // nothing: ".1239" gives 123 ms, cut off and not rounded.
    int scale = 100;
    for (size_t i = at + 1; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      t.millisecond += (text[i] - '0') * scale;
    }
  }
  // The month is tested before DaysInMonth is called with it. A leap second (60) is refused.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  return ToDayNumber(t);
}

// ParseCallFilter accepts exactly these names, so a new filter needs both an entry here and a
// branch there; with the entry alone it would be accepted and have no effect.
const std::vector<std::string_view>& FilterNames() {
  static const std::vector<std::string_view> names{
      "number",   "calling", "called", "from", "to",         "outcome",        "cause",
      "protocol", "opc",     "dpc",    "cic",  "min_pdd_ms", "min_duration_s", "limit"};
  return names;
}

CallFilter ParseCallFilter(const FilterParams& params, double now) {
  CallFilter f;
  std::optional<double> from, to;
  // The views point into the strings of params, which outlive the loop.
  std::set<std::string_view> seen;
  for (const auto& [name, value] : params) {
    const auto& names = FilterNames();
    if (std::find(names.begin(), names.end(), name) == names.end())
      Refuse(name, value, "unknown parameter");
    if (!seen.insert(name).second) Refuse(name, value, "given more than once");
    if (name == "number") {
      f.number = Digits(name, value);
    } else if (name == "calling") {
      f.calling = Digits(name, value);
    } else if (name == "called") {
      f.called = Digits(name, value);
    } else if (name == "from" || name == "to") {
      const std::optional<double> t = ParseLocalIsoTime(value);
      if (!t) Refuse(name, value, "not a local time like 2026-12-15T10:00:00");
      (name == "from" ? from : to) = t;
    } else if (name == "outcome") {
      f.outcome = OneOf(
          name, value,
          {"ANSWERED", "BUSY", "NOANSWER", "REJECTED", "FAILED", "CANCELLED", "RESET", "OPEN"});
    } else if (name == "protocol") {
      f.protocol = OneOf(name, value, {"ISUP", "Q931"});
    } else if (name == "cause") {
      f.cause = static_cast<int32_t>(WholeNumber(name, value, 0, 127));
    } else if (name == "opc") {
      f.opc = static_cast<int32_t>(WholeNumber(name, value, 0, INT32_MAX));
    } else if (name == "dpc") {
      f.dpc = static_cast<int32_t>(WholeNumber(name, value, 0, INT32_MAX));
    } else if (name == "cic") {
      f.cic = static_cast<int32_t>(WholeNumber(name, value, 0, INT32_MAX));
    } else if (name == "min_pdd_ms") {
      f.min_pdd_ms = WholeNumber(name, value, 0, INT32_MAX);
    } else if (name == "min_duration_s") {
      // The bound keeps the value within 32 bits when turned into milliseconds: 2147483 s is
      // 2147483000 ms.
      f.min_duration_s = WholeNumber(name, value, 0, INT32_MAX / 1000);
    } else if (name == "limit") {
      f.limit = static_cast<int>(WholeNumber(name, value, 1, kMaxLimit));
    }
  }
  // The window: the hour before `to` (now when not given), or from `from` to now.
  f.to = to.value_or(now);
  // Needs f.to set first, as the default start is counted back from it.
  f.from = from.value_or(f.to - kHour);
  // Equal ends are refused too: the window excludes its end, so it would hold nothing.
  if (f.from >= f.to) {
    // Finds the value as the request wrote it, for the error text. Empty means not given, since an
    // empty time was refused in the loop. A lone `from` in the future is reported as not before
    // "(now)".
    const auto named = [&](std::string_view n) {
      for (const auto& [name, value] : params)
        if (name == n) return value;
      return std::string();
    };
    Refuse("from", named("from").empty() ? "(an hour before to)" : named("from"),
           "must be before to=" + (named("to").empty() ? std::string("(now)") : named("to")));
  }
  return f;
}

}  // namespace tracer::callsearch
