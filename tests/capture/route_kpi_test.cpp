// The KPIs of every route from one table of calls with known outcomes and times: the SQL of
// db/routekpi.sql over a real embedded database, and the metrics the worker records for the
// same calls once their end committed, give the same exact figures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calls/call_row.h"
#include "capture/route_call.h"
#include "common/date_time.h"
#include "metrics/metrics.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using calls::Outcome;
using testing::Rows;

// Route A: ISUP, network indicator 2, from point code 100 to 200. Route B: Q.931 on controller
// 3, D-channel 17.
enum class Route { A, B };

// Times in milliseconds: SEIZED after the hour, the others after SEIZED.
struct CallCase {
  Route route;
  int hour;  // 10 or 11 on 2026-12-15; -1: no seizure seen
  int seized;
  std::optional<int> alerted, answered, released, ended;
  std::optional<int> cause;
  Outcome outcome;
};

constexpr std::nullopt_t no = std::nullopt;

const CallCase kCalls[] = {
    // Route A, 10:00: 11 seizures, 4 answered, 7 network-effective.
    {Route::A, 10, 0, 2000, 10000, 70000, 70400, 16, Outcome::Answered},    // PDD 2000, hold 60000
    {Route::A, 10, 60000, no, 1500, 31500, 31900, 16, Outcome::Answered},   // CON without ACM
    {Route::A, 10, 120000, no, no, 800, 900, 17, Outcome::Busy},            // no PDD
    {Route::A, 10, 180000, 3250, no, 60000, 60300, 19, Outcome::NoAnswer},  // PDD 3250
    {Route::A, 10, 240000, no, no, 300, 350, 21, Outcome::Rejected},        //
    {Route::A, 10, 300000, 700, no, 1000, 1100, 34, Outcome::Failed},       // PDD 700
    {Route::A, 10, 360000, 4000, no, 5000, 5200, 16, Outcome::Cancelled},   // PDD 4000
    {Route::A, 10, 420000, 2500, no, no, 10000, no, Outcome::Reset},        // PDD 2500
    {Route::A, 10, 480000, 1000, 5000, no, 65000, no, Outcome::Answered},   // reset: hold to ENDED
    {Route::A, 10, 540000, 3000, 2200, 34200, 34500, 16, Outcome::Answered},  // answer first: 2200
    {Route::A, 10, 600000, no, no, 200, 300, 41, Outcome::Failed},            // sixth cause
    // Route A, 11:00: a call still open (it counts in SQL, not yet in the metrics) and a busy one.
    {Route::A, 11, 5000, 1200, no, no, no, no, Outcome::Open},
    {Route::A, 11, 9000, no, no, 600, 700, 17, Outcome::Busy},
    // A release whose IAM was not seen: a seizure of no route and hour.
    {Route::A, -1, 0, no, no, 0, 100, 16, Outcome::Failed},
    // Route B, 10:00.
    {Route::B, 10, 30000, 800, 5000, 15000, 15100, 16, Outcome::Answered},  // PDD 800, hold 10000
    {Route::B, 10, 90000, no, no, 400, 500, 17, Outcome::Busy},
    {Route::B, 10, 150000, 1900, no, 30000, 30200, 18, Outcome::NoAnswer},  // PDD 1900
};

// The figures of one route and hour. ASR and NER are answered / seizures and
// network_effective / seizures; the hold mean hold_sum / hold_calls.
struct Figures {
  const char* protocol;
  const char* route;
  const char* hour;
  int seizures, answered, network_effective, open;
  int pdd_calls;
  std::optional<int> pdd_median, pdd_p95;
  int hold_calls;
  int hold_sum;
  const char* causes;
};

// Route A's delays sorted: 700 1000 1500 2000 2200 2500 3250 4000. Nearest rank: the median is
// the 4th (2000; interpolation would give 2100), the 95th percentile the 8th.
const Figures kHour10A{"ISUP",
                       "2:100>200",
                       "2026-12-15 10:00:00.0000",
                       11,
                       4,
                       7,
                       0,
                       8,
                       2000,
                       4000,
                       4,
                       60000 + 30000 + 60000 + 32000,
                       "16:4,17:1,19:1,21:1,34:1"};
const Figures kHour11A{
    "ISUP", "2:100>200", "2026-12-15 11:00:00.0000", 2, 0, 1, 1, 1, 1200, 1200, 0, 0, "17:1"};
const Figures kHour10B{
    "Q931", "3/17",          "2026-12-15 10:00:00.0000", 3, 1, 3, 0, 2, 800, 1900, 1,
    10000,  "16:1,17:1,18:1"};

LocalDateTime At(int hour, int ms) {
  return {2026, 12, 15, hour, ms / 60000, ms / 1000 % 60, ms % 1000};
}

calls::CallRow RowOf(const CallCase& c, int64_t id) {
  calls::CallRow r;
  r.callId = id;
  r.controllerId = 3;
  if (c.route == Route::A) {
    r.protocol = calls::Protocol::Isup;
    r.networkIndicator = 2;
    r.opc = 100;
    r.dpc = 200;
    r.cic = 7;
  } else {
    r.protocol = calls::Protocol::Q931;
    r.channel = 17;
    r.callReference = 5;
  }
  const int hour = c.hour < 0 ? 9 : c.hour;
  const auto time = [&](const std::optional<int>& after) -> std::optional<double> {
    if (!after) return std::nullopt;
    return ToDayNumber(At(hour, c.seized + *after));
  };
  if (c.hour >= 0) r.seized = ToDayNumber(At(hour, c.seized));
  r.alerted = time(c.alerted);
  r.answered = time(c.answered);
  r.released = time(c.released);
  r.ended = time(c.ended);
  r.releaseCause = c.cause;
  r.outcome = c.outcome;
  return r;
}

std::string Literal(const std::optional<double>& day) {
  if (!day) return "NULL";
  const LocalDateTime t = FromDayNumber(*day);
  char text[40];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d.%03d'", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

template <class T>
std::string Literal(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "NULL";
}

std::string InsertOf(const calls::CallRow& r) {
  return "INSERT INTO TBCALLS (CALL_ID, CONTROLLER_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, "
         "CHANNEL, CALLREFERENCE, SEIZED, ALERTED, ANSWERED, RELEASED, ENDED, RELEASECAUSE, "
         "OUTCOME, MESSAGES) VALUES (" +
         std::to_string(r.callId) + ", " + std::to_string(r.controllerId) + ", '" +
         std::string(calls::ProtocolName(r.protocol)) + "', " + Literal(r.networkIndicator) + ", " +
         Literal(r.opc) + ", " + Literal(r.dpc) + ", " + Literal(r.cic) + ", " +
         Literal(r.channel) + ", " + Literal(r.callReference) + ", " + Literal(r.seized) + ", " +
         Literal(r.alerted) + ", " + Literal(r.answered) + ", " + Literal(r.released) + ", " +
         Literal(r.ended) + ", " + Literal(r.releaseCause) + ", '" +
         std::string(calls::OutcomeName(r.outcome)) + "', 4);\n";
}

// The row TRACER_ROUTE_KPI gives for the figures; the ratios and the mean as 'exact' when they
// equal the quotient in double precision.
std::vector<std::string> SqlRow(const Figures& f) {
  const auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : "<null>"; };
  return {f.protocol,
          f.route,
          f.hour,
          std::to_string(f.seizures),
          std::to_string(f.answered),
          std::to_string(f.network_effective),
          std::to_string(f.open),
          "exact",
          "exact",
          std::to_string(f.pdd_calls),
          opt(f.pdd_median),
          opt(f.pdd_p95),
          std::to_string(f.hold_calls),
          f.hold_calls ? "exact" : "<null>",
          f.causes};
}

std::string KpiQuery(const std::string& source, const std::vector<Figures>& expected) {
  // Each expected row's quotients, compared by the database in its own double arithmetic.
  std::string exact_asr = "CASE", exact_ner = "CASE", exact_hold = "CASE";
  for (const Figures& f : expected) {
    const std::string row = "ROUTE = '" + std::string(f.route) +
                            "' AND CAST(HOUR_START AS "
                            "VARCHAR(24)) = '" +
                            f.hour + "'";
    exact_asr += " WHEN " + row + " AND ASR = " + std::to_string(f.answered) + "e0 / " +
                 std::to_string(f.seizures) + " THEN 'exact'";
    exact_ner += " WHEN " + row + " AND NER = " + std::to_string(f.network_effective) + "e0 / " +
                 std::to_string(f.seizures) + " THEN 'exact'";
    if (f.hold_calls)
      exact_hold += " WHEN " + row + " AND HOLD_MEAN_MS = " + std::to_string(f.hold_sum) + "e0 / " +
                    std::to_string(f.hold_calls) + " THEN 'exact'";
  }
  const auto shown = [](const std::string& cases, const char* column) {
    return cases + " ELSE CAST(" + column + " AS VARCHAR(30)) END";
  };
  return "SELECT PROTOCOL, ROUTE, CAST(HOUR_START AS VARCHAR(24)), SEIZURES, ANSWERED, "
         "NETWORK_EFFECTIVE, OPEN_CALLS, " +
         shown(exact_asr, "ASR") + ", " + shown(exact_ner, "NER") +
         ", PDD_CALLS, PDD_MEDIAN_MS, PDD_P95_MS, HOLD_CALLS, " +
         shown(exact_hold, "HOLD_MEAN_MS") + ", TOP_CAUSES FROM " + source +
         " ORDER BY PROTOCOL, ROUTE, HOUR_START";
}

class RouteKpiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("routekpi");
    std::string inserts;
    int64_t id = 0;
    for (const CallCase& c : kCalls) inserts += InsertOf(RowOf(c, ++id));
    const std::string script =
        testing::ReadTextFile(std::filesystem::path(TRACER_SOURCE_DIR) / "db" / "routekpi.sql");
    // The script runs twice, as on a database that has it already. A failure here fails every
    // test (gtest would only skip them).
    try {
      testing::CreateDatabase(Db(), {testing::CallsSql(), script, script, inserts});
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  void SetUp() override { ASSERT_EQ(setup_error_, "") << "the database could not be made"; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("kpi.fdb"); }
  static testing::TempDir* dir_;
  static std::string setup_error_;
};

testing::TempDir* RouteKpiTest::dir_ = nullptr;
std::string RouteKpiTest::setup_error_;

TEST_F(RouteKpiTest, SqlGivesEachRouteAndHourExactly) {
  const std::vector<Figures> all{kHour10A, kHour11A, kHour10B};
  Rows expected;
  for (const Figures& f : all) expected.push_back(SqlRow(f));
  EXPECT_EQ(testing::QueryRows(Db(), KpiQuery("TRACER_ROUTE_HOURS", all)), expected);
  EXPECT_EQ(testing::QueryRows(Db(), KpiQuery("TRACER_ROUTE_KPI(NULL, NULL)", all)), expected);
  // Bounds on SEIZED: the 10 o'clock hour alone.
  EXPECT_EQ(testing::QueryRows(Db(), KpiQuery("TRACER_ROUTE_KPI('2026-12-15 10:00:00', "
                                              "'2026-12-15 11:00:00')",
                                              all)),
            (Rows{SqlRow(kHour10A), SqlRow(kHour10B)}));
  // The route components beside the route's text; Q.931 routes have no point codes.
  EXPECT_EQ(testing::QueryRows(Db(),
                               "SELECT DISTINCT ROUTE, CONTROLLER_ID, NETWORKINDICATOR, OPC, DPC, "
                               "CHANNEL FROM TRACER_ROUTE_HOURS ORDER BY 1"),
            (Rows{{"2:100>200", "<null>", "2", "100", "200", "<null>"},
                  {"3/17", "3", "<null>", "<null>", "<null>", "17"}}));
}

// The worker counts a call when its end commits: the calls of 10 o'clock (all ended, and the
// release without a seizure, which counts nowhere) give the metrics the SQL's figures.
TEST_F(RouteKpiTest, MetricsOfTheEndedCallsEqualTheSql) {
  std::vector<metrics::RouteCall> ended;
  int64_t id = 0;
  for (const CallCase& c : kCalls) {
    const calls::CallRow row = RowOf(c, ++id);
    if (c.hour == 11) continue;
    if (std::optional<metrics::RouteCall> call = RouteCallOf(row)) ended.push_back(*call);
  }
  ASSERT_EQ(ended.size(), 14u) << "the call without SEIZED is no seizure";
  metrics::Registry registry;
  registry.RouteCallsEnded(ended);
  const metrics::Snapshot s = registry.Read();
  ASSERT_EQ(s.routes.size(), 2u);
  for (const Figures* f : {&kHour10A, &kHour10B}) {
    SCOPED_TRACE(f->route);
    const auto r = std::find_if(s.routes.begin(), s.routes.end(),
                                [&](const auto& x) { return x.route == f->route; });
    ASSERT_NE(r, s.routes.end());
    EXPECT_EQ(r->protocol, f->protocol);
    for (const auto& [total, hour] :
         {std::pair{r->seizures, r->hour_seizures}, std::pair{r->answered, r->hour_answered},
          std::pair{r->network_effective, r->hour_network_effective}})
      EXPECT_EQ(total, hour) << "all of it within the last hour";
    EXPECT_EQ(r->seizures, uint64_t(f->seizures));
    EXPECT_EQ(r->answered, uint64_t(f->answered));
    EXPECT_EQ(r->network_effective, uint64_t(f->network_effective));
    EXPECT_EQ(r->pdd_count, uint64_t(f->pdd_calls));
    EXPECT_EQ(r->hour_pdd_median_ms, f->pdd_median);
    EXPECT_EQ(r->hour_pdd_p95_ms, f->pdd_p95);
    EXPECT_EQ(r->hold_count, uint64_t(f->hold_calls));
    EXPECT_EQ(r->hold_sum_ms, f->hold_sum);
  }
}

}  // namespace
}  // namespace tracer
