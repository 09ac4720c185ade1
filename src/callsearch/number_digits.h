// How a dialled number is matched: by its trailing digits, whatever the format it was written in.
// Both the stored number and the searched one are reduced to their digits without leading zeros
// ("+49 30 1234567", "0049301234567" -> "49301234567"); they match when the shorter is a suffix
// of the longer. The database keeps each number's reduced digits reversed (CALLINGREV,
// CALLEDREV), so a suffix becomes a prefix: the reversed search digits S match a stored R when
// R STARTING WITH S (the stored number is longer) or R is one of the prefixes of S (the stored
// number is shorter). Either way R and S begin with the same kSuffixKeyDigits characters, which
// the database keeps apart (CALLINGSFX, CALLEDSFX) and indexes with the seizure time: one digit,
// ten groups, each taking its new calls on its last index page (db/callsearch.sql).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tracer::callsearch {

inline constexpr size_t kMinSearchDigits = 4;
inline constexpr size_t kSuffixKeyDigits = 1;  // <= kMinSearchDigits

// The digits of the text without leading zeros.
std::string SearchDigits(std::string_view text);

// The reversed digits as the database keeps them.
std::string ReversedDigits(std::string_view digits);

// The prefixes of `reversed` of kMinSearchDigits characters or more, shortest first, without the
// whole text itself.
std::vector<std::string> ShorterKeys(const std::string& reversed);

}  // namespace tracer::callsearch
