// Per-route call KPIs for the metrics and the status page: seizures, answered and network-
// effective calls, post-dial delay and hold time, counted once per call when its outcome is
// final (the worker records a batch's ended calls after the batch committed).
//
// The series stay bounded: at most `max_routes` routes have figures of their own; a call of any
// other route counts under the route "other" of its protocol. A route takes a free place when it
// first ends a call. When none is free, it takes the place of a route that ended no call for an
// hour, or, once it ended at least kPromotionCalls calls within an hour and more than twice as
// many as the least busy placed route in the last hour, that route's place. A route that gives its
// place up moves its totals into "other", so that every total only grows. So the places go to the
// busiest routes, without two routes of about equal traffic taking turns.
//
// Besides the totals since start, each route keeps its last hour in one-minute buckets: counts
// and the post-dial delays themselves (at most kPddSamplesPerMinute per route and minute; beyond
// that a uniform sample of them), from which the median and 95th percentile are taken by nearest
// rank, the definition the SQL of db/routekpi.sql uses too.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracer::metrics {

inline constexpr size_t kDefaultKpiRoutes = 50;
inline constexpr std::string_view kOtherRoute = "other";
inline constexpr size_t kPddSamplesPerMinute = 1000;
inline constexpr uint64_t kPromotionCalls = 10;

// One call whose outcome became final.
struct RouteCall {
  std::string protocol;  // "ISUP", "Q931"
  std::string route;     // calls::RouteName
  bool answered = false;
  bool network_effective = false;  // ANSWERED, BUSY, NOANSWER or REJECTED
  std::optional<int64_t> pdd_ms;   // post-dial delay
  std::optional<int64_t> hold_ms;  // hold time of an answered call
};

struct RouteSnapshot {
  std::string protocol;
  std::string route;  // kOtherRoute for the calls of routes without a place
  // Since start.
  uint64_t seizures = 0;
  uint64_t answered = 0;
  uint64_t network_effective = 0;
  uint64_t pdd_count = 0;
  int64_t pdd_sum_ms = 0;
  uint64_t hold_count = 0;
  int64_t hold_sum_ms = 0;
  // The last 60 minutes (the current minute and the 59 before it).
  uint64_t hour_seizures = 0;
  uint64_t hour_answered = 0;
  uint64_t hour_network_effective = 0;
  std::optional<int64_t> hour_pdd_median_ms;
  std::optional<int64_t> hour_pdd_p95_ms;
};

// The value at rank ceil(percent / 100 * n) of the sorted values (nearest rank); empty when there
// are none. Reorders `values`.
std::optional<int64_t> NearestRank(std::vector<int64_t>& values, unsigned percent);

// Not thread-safe: the registry guards it.
class RouteKpis {
 public:
  explicit RouteKpis(size_t max_routes = kDefaultKpiRoutes) : max_routes_(max_routes) {}

  // Takes effect for routes that find no place yet; places already given are kept.
  void SetMaxRoutes(size_t max_routes) { max_routes_ = max_routes; }

  // `minute`: minutes of a steady clock, never going back.
  void Record(const RouteCall& call, int64_t minute);

  // Every route with a place, then the "other" routes, each in protocol and route order.
  std::vector<RouteSnapshot> Read(int64_t minute) const { return Finish(Collect(minute)); }

  // Read in two steps, so that the percentiles are computed outside the registry's lock: the
  // figures with the last hour's delays, then the percentiles and the order.
  struct Collected {
    RouteSnapshot figures;
    std::vector<int64_t> delays;
  };
  std::vector<Collected> Collect(int64_t minute) const;
  static std::vector<RouteSnapshot> Finish(std::vector<Collected> collected);

 private:
  struct Minute {
    int64_t minute = -1;
    uint64_t seizures = 0;
    uint64_t answered = 0;
    uint64_t network_effective = 0;
    uint64_t pdd_seen = 0;
    std::vector<int32_t> pdd_ms;  // 4 bytes each: up to 24 days
  };
  struct Slot {
    std::string protocol;
    std::string route;
    bool other = false;
    int64_t last_minute = 0;
    RouteSnapshot totals;  // the totals since start; the hour's fields unused
    std::vector<Minute> minutes = std::vector<Minute>(60);
    // A route that took a place for its traffic: its calls of the hour before, counted under
    // "other", still count as its traffic until `carried_until`.
    uint64_t carried = 0;
    int64_t carried_until = 0;
  };

  struct Candidate {
    int64_t since = 0;  // the minute its count began
    uint64_t calls = 0;
  };

  Slot& SlotFor(const RouteCall& call, int64_t minute);
  // Gives the place of slots_[index] to the call's route; the totals it had go to "other".
  Slot& Replace(size_t index, const RouteCall& call);
  // The route's calls in the last hour, as far as its place is concerned.
  static uint64_t HourTraffic(const Slot& slot, int64_t minute);
  Slot& OtherSlot(const std::string& protocol);
  static std::string Key(std::string_view protocol, std::string_view route, bool other);

  size_t max_routes_;
  size_t named_ = 0;  // slots with a route of their own
  std::vector<Slot> slots_;
  std::unordered_map<std::string, size_t> index_;          // Key -> slots_
  std::unordered_map<std::string, Candidate> candidates_;  // routes without a place, by Key
  std::minstd_rand sampler_{20261215};
};

}  // namespace tracer::metrics
