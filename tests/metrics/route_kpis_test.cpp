// The per-route KPIs of the metrics: nearest-rank percentiles, the bound on routes with figures
// of their own (the rest under "other", totals never lost or shrinking), a quiet route giving its
// place up, and the last hour's window.
#include "metrics/route_kpis.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

namespace tracer::metrics {
namespace {

RouteCall Call(std::string protocol, std::string route, std::optional<int64_t> pdd = 1000,
               bool answered = true) {
  return {std::move(protocol),
          std::move(route),
          answered,
          answered,
          pdd,
          answered ? std::optional<int64_t>(60000) : std::nullopt};
}

std::map<std::string, RouteSnapshot> ByRoute(const std::vector<RouteSnapshot>& routes) {
  std::map<std::string, RouteSnapshot> by;
  for (const RouteSnapshot& r : routes)
    EXPECT_TRUE(by.emplace(r.protocol + " " + r.route, r).second);
  return by;
}

uint64_t Seizures(const std::vector<RouteSnapshot>& routes) {
  return std::accumulate(routes.begin(), routes.end(), uint64_t{0},
                         [](uint64_t n, const RouteSnapshot& r) { return n + r.seizures; });
}

TEST(RouteKpis, NearestRank) {
  std::vector<int64_t> twenty(20);
  std::iota(twenty.begin(), twenty.end(), 1);
  struct Case {
    std::vector<int64_t> values;
    unsigned percent;
    std::optional<int64_t> expected;
  } cases[] = {
      {{}, 50, std::nullopt}, {{7}, 50, 7},
      {{7}, 95, 7},           {{4, 1, 3, 2}, 50, 2},  // rank 2 of 4: a delay that occurred, not 2.5
      {{4, 1, 3, 2}, 95, 4},  {{5, 5, 1}, 50, 5},
      {twenty, 95, 19},  // 0.95 * 20 is 19 exactly: rank 19, not 20
      {twenty, 50, 10},       {twenty, 100, 20},
  };
  for (Case& c : cases) EXPECT_EQ(NearestRank(c.values, c.percent), c.expected) << c.percent;
}

// More routes than places: the first routes keep theirs, every other call counts under "other"
// of its protocol, and no call is lost.
TEST(RouteKpis, RoutesBeyondTheLimitCountUnderOther) {
  RouteKpis kpis(3);
  uint64_t calls = 0;
  for (int round = 0; round < 4; ++round) {
    for (int route = 0; route < 10; ++route, ++calls)
      kpis.Record(Call("ISUP", "2:" + std::to_string(route) + ">9"), round);
    for (int route = 0; route < 2; ++route, ++calls)
      kpis.Record(Call("Q931", "1/" + std::to_string(route), std::nullopt, false), round);
  }
  const std::vector<RouteSnapshot> routes = kpis.Read(3);
  ASSERT_EQ(routes.size(), 5u) << "3 routes and one other per protocol";
  EXPECT_EQ(Seizures(routes), calls);
  const auto by = ByRoute(routes);
  for (const char* named : {"ISUP 2:0>9", "ISUP 2:1>9", "ISUP 2:2>9"})
    EXPECT_EQ(by.at(named).seizures, 4u) << named;
  EXPECT_EQ(by.at("ISUP other").seizures, 7u * 4);
  EXPECT_EQ(by.at("ISUP other").answered, 7u * 4);
  EXPECT_EQ(by.at("ISUP other").hold_sum_ms, 7 * 4 * 60000);
  EXPECT_EQ(by.at("Q931 other").seizures, 2u * 4);
  EXPECT_EQ(by.at("Q931 other").answered, 0u);
  EXPECT_EQ(by.at("Q931 other").hour_pdd_median_ms, std::nullopt);
  // The named routes are listed first, "other" last.
  EXPECT_EQ(routes[3].route, kOtherRoute);
  EXPECT_EQ(routes[4].route, kOtherRoute);

  RouteKpis none(0);
  none.Record(Call("ISUP", "2:1>2"), 0);
  EXPECT_EQ(none.Read(0).at(0).route, kOtherRoute);
}

// A route without a call for an hour gives its place to a new route; what it counted moves into
// "other", so each total series only grows and the sum over the series stays right.
TEST(RouteKpis, AQuietRouteGivesItsPlaceUp) {
  RouteKpis kpis(1);
  kpis.Record(Call("ISUP", "2:1>2"), 0);
  kpis.Record(Call("ISUP", "2:1>2"), 0);
  kpis.Record(Call("ISUP", "2:3>4"), 59);  // quiet for 59 minutes only: no place
  auto by = ByRoute(kpis.Read(59));
  EXPECT_EQ(by.at("ISUP 2:1>2").seizures, 2u);
  EXPECT_EQ(by.at("ISUP other").seizures, 1u);

  kpis.Record(Call("Q931", "3/17"), 60);  // an hour after its last call, 2:1>2 gives way
  const std::vector<RouteSnapshot> routes = kpis.Read(60);
  EXPECT_EQ(Seizures(routes), 4u);
  by = ByRoute(routes);
  EXPECT_EQ(by.count("ISUP 2:1>2"), 0u);
  EXPECT_EQ(by.at("Q931 3/17").seizures, 1u);
  EXPECT_EQ(by.at("ISUP other").seizures, 3u);
  EXPECT_EQ(by.at("ISUP other").hold_count, 3u);
  EXPECT_EQ(by.at("ISUP other").hour_seizures, 1u) << "the 59th minute's call, still in the hour";
}

// A route busier than a placed one takes its place once it has ended kPromotionCalls calls and
// more than twice as many in the hour; a route of about equal traffic does not, so places do not
// change hands back and forth.
TEST(RouteKpis, ABusyRouteTakesThePlaceOfTheLeastBusy) {
  RouteKpis kpis(2);
  for (int i = 0; i < 6; ++i) kpis.Record(Call("ISUP", "2:1>2"), 0);
  kpis.Record(Call("ISUP", "2:3>4"), 0);
  for (uint64_t i = 0; i < kPromotionCalls; ++i) kpis.Record(Call("ISUP", "2:5>6"), 5);
  auto by = ByRoute(kpis.Read(5));
  EXPECT_EQ(by.count("ISUP 2:3>4"), 0u) << "the least busy gave its place up";
  EXPECT_EQ(by.at("ISUP 2:1>2").seizures, 6u);
  EXPECT_EQ(by.at("ISUP 2:5>6").seizures, 1u) << "counted under its name from its place on";
  EXPECT_EQ(by.at("ISUP other").seizures, kPromotionCalls - 1 + 1);
  EXPECT_EQ(Seizures(kpis.Read(5)), 6 + 1 + kPromotionCalls);

  // 2:3>4 comes back: 10 calls are not more than twice the 6 of 2:1>2, the least busy (2:5>6's
  // calls before its place count for it, or it would be the least busy and lose its place again).
  for (int i = 0; i < 10; ++i) kpis.Record(Call("ISUP", "2:3>4"), 6);
  by = ByRoute(kpis.Read(6));
  EXPECT_EQ(by.count("ISUP 2:3>4"), 0u);
  EXPECT_EQ(by.count("ISUP 2:5>6"), 1u);
  // At 20 calls it takes the place of 2:1>2.
  for (int i = 0; i < 10; ++i) kpis.Record(Call("ISUP", "2:3>4"), 6);
  const std::vector<RouteSnapshot> routes = kpis.Read(6);
  by = ByRoute(routes);
  EXPECT_EQ(by.count("ISUP 2:1>2"), 0u);
  EXPECT_EQ(by.at("ISUP 2:3>4").seizures, 1u);
  EXPECT_EQ(by.at("ISUP 2:5>6").seizures, 1u);
  EXPECT_EQ(Seizures(routes), 6 + 1 + kPromotionCalls + 20);
}

// The hour's figures cover the current minute and the 59 before it; the totals everything. A
// minute's bucket is reused an hour later without its old figures.
TEST(RouteKpis, TheLastHourSlidesByTheMinute) {
  RouteKpis kpis;
  struct Step {
    std::optional<int64_t> pdd;  // a call ends at `now` with this delay; empty: none
    bool answered;
    int64_t now;
    uint64_t seizures, answered_in_hour;
    std::optional<int64_t> median, p95;
  } steps[] = {
      {9000, true, 100, 1, 1, 9000, 9000},
      {3000, false, 130, 2, 1, 3000, 9000},
      {1000, true, 159, 3, 2, 3000, 9000},  // minutes 100 to 159
      {2000, true, 160, 3, 2, 2000, 3000},  // minute 100 has left; its bucket is minute 160's
      {std::nullopt, false, 219, 1, 1, 2000, 2000},  // only minute 160 is left
      {std::nullopt, false, 220, 0, 0, std::nullopt, std::nullopt},
      {500, true, 280, 1, 1, 500, 500},  // minute 160's bucket again, fresh
  };
  uint64_t total = 0;
  for (const Step& step : steps) {
    if (step.pdd) {
      kpis.Record(Call("ISUP", "2:1>2", step.pdd, step.answered), step.now);
      ++total;
    }
    const RouteSnapshot r = kpis.Read(step.now).at(0);
    EXPECT_EQ(r.seizures, total);
    EXPECT_EQ(r.hour_seizures, step.seizures) << step.now;
    EXPECT_EQ(r.hour_answered, step.answered_in_hour) << step.now;
    EXPECT_EQ(r.hour_pdd_median_ms, step.median) << step.now;
    EXPECT_EQ(r.hour_pdd_p95_ms, step.p95) << step.now;
  }
}

// Beyond the per-minute cap the delays are a sample: the hour's percentiles stay delays that
// occurred, near the true ones.
TEST(RouteKpis, ABusyMinuteKeepsASampleOfItsDelays) {
  RouteKpis kpis;
  constexpr int64_t kCalls = 10 * kPddSamplesPerMinute;
  for (int64_t i = 0; i < kCalls; ++i) kpis.Record(Call("ISUP", "2:1>2", i % 1000), 5);
  const RouteSnapshot r = kpis.Read(5).at(0);
  EXPECT_EQ(r.hour_seizures, uint64_t(kCalls));
  EXPECT_EQ(r.pdd_count, uint64_t(kCalls));
  ASSERT_TRUE(r.hour_pdd_median_ms && r.hour_pdd_p95_ms);
  EXPECT_NEAR(*r.hour_pdd_median_ms, 500, 60);
  EXPECT_NEAR(*r.hour_pdd_p95_ms, 950, 30);
}

}  // namespace
}  // namespace tracer::metrics
