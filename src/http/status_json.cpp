/*
 * Builds the status document as one JSON string by appending to it, without a JSON library.
 * StatusJson adds up the per-system and per-reason counters, writes the fixed sections, and then
 * the routes, tables and recent records as arrays. Text values go through JsonString, which
 * supplies quotes and escapes, while numbers and booleans are appended bare. The key names are a
 * contract with the script of the status page, which reads them by name.
 */
#include "http/status_json.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "common/json_text.h"
#include "http/http_access.h"

namespace tracer::http {

namespace {

// Three decimals are enough for rates, ages and the start time; a ten-digit Unix time takes 14
// characters of the 32.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string Bool(bool value) {
  return value ? "true" : "false";
}

// A ratio with three decimals, or null without a denominator.
std::string Ratio(uint64_t part, uint64_t whole) {
  // 1 of 3 gives 0.333. Null lets the reader tell no data from a ratio of zero.
  return whole == 0 ? std::string("null")
                    : Number(static_cast<double>(part) / static_cast<double>(whole));
}

// The routes' last hour, worst first: lowest answer-seizure ratio, then the most seizures.
// Routes show point codes or controller and channel, never a subscriber's number.
std::string RoutesJson(const std::vector<metrics::RouteSnapshot>& routes) {
  // Holds pointers into the caller's vector, so sorting moves no snapshots. Routes without a
  // seizure in the hour are left out, which also keeps zero denominators out of the comparison
  // below.
  std::vector<const metrics::RouteSnapshot*> busy;
  for (const auto& r : routes)
    if (r.hour_seizures > 0) busy.push_back(&r);
  std::sort(busy.begin(), busy.end(), [](const auto* a, const auto* b) {
    // a.answered / a.seizures < b.answered / b.seizures, exactly (an hour's counts of one route
    // stay far below 2^32, so the products fit)
    const uint64_t left = a->hour_answered * b->hour_seizures;
    // For 1 of 2 against 2 of 3, left is 1 * 3 = 3 and right is 2 * 2 = 4, so the first route
    // sorts ahead as the worse one, with no rounding involved.
    const uint64_t right = b->hour_answered * a->hour_seizures;
    if (left != right) return left < right;
    if (a->hour_seizures != b->hour_seizures) return a->hour_seizures > b->hour_seizures;
    // Protocol and route settle the remaining ties, so equal routes do not swap places between
    // polls.
    return std::tie(a->protocol, a->route) < std::tie(b->protocol, b->route);
  });
  std::string j = "[";
  for (size_t i = 0; i < busy.size(); ++i) {
    const auto& r = *busy[i];
    // The comma goes before each element but the first, so an empty list gives a plain [].
    j += (i ? "," : "") + std::string("{\"protocol\":") + JsonString(r.protocol) +
         ",\"route\":" + JsonString(r.route) + ",\"seizures\":" + std::to_string(r.hour_seizures) +
         ",\"answered\":" + std::to_string(r.hour_answered) +
         ",\"asr\":" + Ratio(r.hour_answered, r.hour_seizures) +
         ",\"ner\":" + Ratio(r.hour_network_effective, r.hour_seizures) + ",\"pdd_median_ms\":" +
         (r.hour_pdd_median_ms ? std::to_string(*r.hour_pdd_median_ms) : std::string("null")) +
         ",\"pdd_p95_ms\":" +
         (r.hour_pdd_p95_ms ? std::to_string(*r.hour_pdd_p95_ms) : std::string("null")) + "}";
  }
  return j + "]";
}

}  // namespace

std::string StatusJson(const metrics::Snapshot& s, const Rates& rates, const Health& health,
                       const DigitsShown& digits) {
  uint64_t frames = 0;
  for (uint64_t n : s.frames_received) frames += n;
  uint64_t errors = 0;
  for (uint64_t n : s.decode_errors) errors += n;
  uint64_t dropped = 0;
  for (uint64_t n : s.frames_dropped) dropped += n;

  std::string j = "{";
  j += "\"status\":" + JsonString(s.status);
  j += ",\"controller\":" + JsonString(s.controller);
  j += ",\"controller_id\":" + std::to_string(s.controller_id);
  j += ",\"version\":" + JsonString(s.version);
  j += ",\"start_time\":" + Number(s.start_time);
  j += ",\"health\":{\"ok\":" + Bool(health.ok) + ",\"reason\":" + JsonString(health.reason) + "}";
  j += ",\"link\":{\"connected\":" + Bool(s.link_connected) +
       ",\"reconnects\":" + std::to_string(s.link_reconnects) +
       ",\"last_reason\":" + JsonString(s.link_last_reason) + "}";
  j += ",\"database\":{\"connected\":" + Bool(s.database_connected) +
       ",\"reconnects\":" + std::to_string(s.database_reconnects) +
       ",\"last_reason\":" + JsonString(s.database_last_reason) + "}";
  j += ",\"journal\":{\"problem\":" + JsonString(s.frames_dropping_reason) + "}";
  j += ",\"rates\":{\"frames_per_second\":" + Number(rates.frames_per_second) +
       ",\"rows_per_second\":" + Number(rates.rows_per_second) +
       ",\"seconds\":" + Number(rates.seconds) + "}";
  j += ",\"backlog\":{\"frames\":" + std::to_string(s.backlog_frames) +
       ",\"bytes\":" + std::to_string(s.backlog_bytes) +
       ",\"oldest_age_seconds\":" + Number(s.backlog_oldest_age) + "}";
  j += ",\"totals\":{\"frames_received\":" + std::to_string(frames) +
       ",\"rows_stored\":" + std::to_string(s.rows_stored) +
       ",\"rows_rejected\":" + std::to_string(s.rows_rejected) +
       ",\"decode_errors\":" + std::to_string(errors) +
       ",\"frames_dropped\":" + std::to_string(dropped) +
       ",\"rows_deleted\":" + std::to_string(s.rows_deleted) + "}";
  // Lets the page tell a number withheld from the reader from a record that has none; both have
  // empty digits below.
  j += ",\"digits_shown\":" + Bool(digits.shown);
  j += ",\"routes\":" + RoutesJson(s.routes);
  j += ",\"tables\":[";
  for (size_t i = 0; i < s.tables.size(); ++i) {
    const auto& t = s.tables[i];
    j += (i ? "," : "") + std::string("{\"table\":") + JsonString(t.table) +
         ",\"stored\":" + std::to_string(t.stored) + ",\"rejected\":" + std::to_string(t.rejected) +
         "}";
  }
  j += "],\"recent\":[";
  for (size_t i = 0; i < s.recent.size(); ++i) {
    // The snapshot keeps the oldest record first: with 3 records, i = 0 reads index 2. When there
    // are none the loop body does not run, so the subtraction cannot wrap.
    const auto& r = s.recent[s.recent.size() - 1 - i];  // newest first
    j += (i ? "," : "") + std::string("{\"table\":") + JsonString(r.table) +
         ",\"time\":" + JsonString(r.time) + ",\"key\":" + JsonString(r.key) +
         ",\"digits\":" + JsonString(digits.shown ? MaskDigits(r.digits, digits.last) : "") + "}";
  }
  return j + "]}";
}

}  // namespace tracer::http
