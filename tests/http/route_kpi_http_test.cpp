// The routes' KPIs over loopback: /status.json lists the last hour's routes worst first (lowest
// answer-seizure ratio) behind the token like the rest of the page, the status page shows them,
// and /metrics carries the route families with no more series than KpiRoutes allows.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "http/http_server.h"
#include "metrics/metrics.h"

namespace tracer::http {
namespace {

// Records made-up calls in a metrics registry, serves it from a real HttpServer on loopback and
// checks the text a client reads back. The calls go in before the first request, and the port is
// read after Start, since port 0 leaves the choice to the system. The JSON page gives delays in
// milliseconds and the metrics page in seconds, so 2000 on one is 2 on the other.
metrics::RouteCall Call(const char* protocol, const char* route, bool answered,
                        std::optional<int64_t> pdd) {
  // The answered flag fills two neighbouring fields, which is why asr and ner come out equal in
  // the expectations. An answered call gets a hold time of 30000 ms and an unanswered one has
  // none, so two answered calls add up to 60 seconds.
  return {protocol, route, answered,
          answered, pdd,   answered ? std::optional<int64_t>(30000) : std::nullopt};
}

std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  // A default-constructed iterator marks the end. The loop keeps capture group 1, so a pattern
  // needs one capturing group around the wanted text, and any other group has to be non-capturing.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    found.push_back((*it)[1]);
  return found;
}

TEST(RouteKpiHttp, WorstRoutesFirstBehindTheTokenAndBoundedSeries) {
  metrics::Registry registry;
  // The three places are shared by both protocols: the ISUP routes 2:1>9, 2:2>9 and 2:3>9 take
  // them, and Q931 is left with nothing but its "other" row.
  registry.SetKpiRoutes(3);
  // The order of the calls matters. Route 3/17 has four seizures, more than any other, yet comes
  // last and still lands in "other", so places do not go to the busiest routes.
  const std::vector<metrics::RouteCall> calls{
      Call("ISUP", "2:1>9", true, 2000), Call("ISUP", "2:1>9", false, 4000),  // ASR 0.5
      Call("ISUP", "2:2>9", false, 900), Call("ISUP", "2:2>9", false, {}),
      Call("ISUP", "2:2>9", false, {}),                                      // ASR 0
      Call("ISUP", "2:3>9", true, 1000), Call("ISUP", "2:3>9", true, 3000),  // ASR 1
      Call("ISUP", "2:4>9", true, 500),  Call("ISUP", "2:5>9", true, 700),   // no place: other
      Call("Q931", "3/17", true, 100),   Call("Q931", "3/17", false, {}),
      Call("Q931", "3/17", false, {}),   Call("Q931", "3/17", false, {}),  // other, ASR 0.25
  };
  registry.RouteCallsEnded(calls);
  HttpServer server(registry, {.token = "tok-1"});
  server.Start({"127.0.0.1", 0});
  httplib::Client client("127.0.0.1", server.Port());

  auto res = client.Get("/status.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401) << "the routes are on the page the token guards";

  res = client.Get("/status.json", {{"Authorization", "Bearer tok-1"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // The ratios behind this order are 0, 0.25, 0.5, 1 and 1. The first "other" is Q931 with one
  // answer in four, the second is ISUP with 2:4>9 and 2:5>9 both answered. The exact list also
  // pins the tie at 1, where the named route precedes "other".
  EXPECT_EQ(All(res->body, R"re("route":"([^"]*)")re"),
            (std::vector<std::string>{"2:2>9", "other", "2:1>9", "2:3>9", "other"}))
      << res->body;
  // With delays of 2000 and 4000 the median is the lower sample, not the mean of 3000, and the
  // 95th percentile is the higher one.
  EXPECT_NE(res->body.find(R"({"protocol":"ISUP","route":"2:1>9","seizures":2,"answered":1,)"
                           R"("asr":0.500,"ner":0.500,"pdd_median_ms":2000,"pdd_p95_ms":4000})"),
            std::string::npos)
      << res->body;
  // Three of these four calls carry no delay, so the single 100 ms sample supplies both
  // percentiles while all four count as seizures.
  EXPECT_NE(res->body.find(R"({"protocol":"Q931","route":"other","seizures":4,"answered":1,)"
                           R"("asr":0.250,"ner":0.250,"pdd_median_ms":100,"pdd_p95_ms":100})"),
            std::string::npos)
      << res->body;

  res = client.Get("/", {{"Authorization", "Bearer tok-1"}});
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"(<tbody id="routes">)"), std::string::npos);

  // /metrics answers without the token (HttpTokenAll off): routes show point codes, no number.
  res = client.Get("/metrics");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string& text = res->body;
  // The leading group ties the name to the start of a line and does not capture, so group 1 stays
  // the label text. The match stops at the closing brace, which leaves the next newline free to
  // start the following match. Protocol labels are in lower case here, unlike in the JSON.
  EXPECT_EQ(All(text, R"((?:^|\n)tracer_route_seizures_total\{([^}]*)\})"),
            (std::vector<std::string>{
                R"(protocol="isup",route="2:1>9")", R"(protocol="isup",route="2:2>9")",
                R"(protocol="isup",route="2:3>9")", R"(protocol="isup",route="other")",
                R"(protocol="q931",route="other")"}))
      << "KpiRoutes named routes and one other per protocol";
  // The newline ending each entry makes the value match whole, so 2 cannot pass for 2.5. Route
  // 2:2>9 has three seizures but one delay of 900 ms, hence a sum of 0.9 with a count of 1.
  for (const char* line : {
           "tracer_route_seizures_total{protocol=\"isup\",route=\"other\"} 2\n",
           "tracer_route_answered_total{protocol=\"isup\",route=\"2:1>9\"} 1\n",
           "tracer_route_ner_total{protocol=\"q931\",route=\"other\"} 1\n",
           "tracer_route_pdd_seconds{protocol=\"isup\",route=\"2:1>9\",quantile=\"0.5\"} 2\n",
           "tracer_route_pdd_seconds{protocol=\"isup\",route=\"2:1>9\",quantile=\"0.95\"} 4\n",
           "tracer_route_pdd_seconds_sum{protocol=\"isup\",route=\"2:2>9\"} 0.9\n",
           "tracer_route_pdd_seconds_count{protocol=\"isup\",route=\"2:2>9\"} 1\n",
           "tracer_route_hold_seconds_sum{protocol=\"isup\",route=\"2:3>9\"} 60\n",
           "tracer_route_hold_seconds_count{protocol=\"isup\",route=\"2:3>9\"} 2\n",
           "# TYPE tracer_route_pdd_seconds summary\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  server.Stop();
}

// A route without a delay in the last hour has no quantile: NaN, as Prometheus expects.
TEST(RouteKpiHttp, NoDelayIsNaN) {
  metrics::Registry registry;
  // This one unanswered call has neither a delay nor a hold time. KpiRoutes keeps its default
  // here, under which the route still appears by name.
  registry.RouteCallsEnded(std::vector{Call("ISUP", "0:1>2", false, {})});
  HttpServer server(registry);
  server.Start({"127.0.0.1", 0});
  httplib::Client client("127.0.0.1", server.Port());
  const auto res = client.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("tracer_route_pdd_seconds{protocol=\"isup\",route=\"0:1>2\","
                           "quantile=\"0.5\"} NaN\n"),
            std::string::npos)
      << res->body;
  server.Stop();
}

}  // namespace
}  // namespace tracer::http
