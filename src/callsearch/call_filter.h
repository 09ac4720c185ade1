// The filters of a call search as a request gives them (name=value pairs, from the HTTP query or
// the command line), checked and typed: a bad value is an error naming the parameter and the
// value. Numbers are kept as their search digits (see number_digits.h); times as local day
// numbers; the time window defaults to the last hour.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracer::callsearch {

// A filter value the search cannot use: what() is "<parameter>=<value>: <why>".
class FilterError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr int kDefaultLimit = 100;
inline constexpr int kMaxLimit = 1000;

struct CallFilter {
  std::optional<std::string> number;  // search digits, matching calling or called
  std::optional<std::string> calling;
  std::optional<std::string> called;
  double from = 0;  // local day numbers: SEIZED >= from and < to
  double to = 0;
  std::optional<std::string> outcome;   // one of the OUTCOME values, upper case
  std::optional<std::string> protocol;  // ISUP or Q931
  std::optional<int32_t> cause;         // RELEASECAUSE, 0 to 127
  std::optional<int32_t> opc, dpc, cic;
  std::optional<int64_t> min_pdd_ms;      // seizure to first alerting or answer
  std::optional<int64_t> min_duration_s;  // answer to release (hold time)
  int limit = kDefaultLimit;
};

using FilterParams = std::vector<std::pair<std::string, std::string>>;

// The filter of the parameters; `now` (a local day number) ends the default window. An unknown
// parameter, a repeated one or a bad value throws FilterError.
CallFilter ParseCallFilter(const FilterParams& params, double now);

// "2026-12-15T10:00:00" (seconds and a fraction optional; a blank in place of 'T' is taken too)
// as a local day number; nullopt when the text is no such time or no real date.
std::optional<double> ParseLocalIsoTime(std::string_view text);

// The names of the filter parameters, in the order the help shows them.
const std::vector<std::string_view>& FilterNames();

}  // namespace tracer::callsearch
