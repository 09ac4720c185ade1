// The HTTP endpoint: the listen address, the Prometheus text, rates and health, and the server
// itself answering on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "http/http_server.h"
#include "http/prometheus_text.h"
#include "http/rate_window.h"
#include "metrics/metrics.h"

namespace tracer::http {
namespace {

using namespace std::chrono_literals;

TEST(ListenAddress, ParsesOrNamesTheBadValue) {
  struct Case {
    std::string text;
    std::string host;
    int port;  // -1: rejected
  } cases[] = {
      {"127.0.0.1:9464", "127.0.0.1", 9464},
      {"0.0.0.0:0", "0.0.0.0", 0},
      {"localhost:80", "localhost", 80},
      {"127.0.0.1", "", -1},
      {":9464", "", -1},
      {"127.0.0.1:", "", -1},
      {"127.0.0.1:65536", "", -1},
      {"127.0.0.1:http", "", -1},
  };
  for (const Case& c : cases) {
    if (c.port < 0) {
      try {
        ParseListenAddress(c.text);
        ADD_FAILURE() << c.text << " accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("HttpListen=" + c.text), std::string::npos)
            << e.what();
      }
      continue;
    }
    const ListenAddress a = ParseListenAddress(c.text);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
}

TEST(PrometheusText, LabelsHistogramsAndEscaping) {
  metrics::Snapshot s;
  s.frames_received[0] = 4;
  s.tables = {{"IAM", 3, 1, 0}};
  s.link_last_reason = "say \"no\"\\\n";
  s.commit_latency.buckets[0] = 2;
  s.commit_latency.buckets[metrics::kBuckets] = 1;
  s.commit_latency.count = 3;
  s.commit_latency.sum = 1.5;
  const std::string text = PrometheusText(s);
  for (const char* line :
       {"tracer_frames_received_total{system=\"ss7\"} 4\n",
        "tracer_rows_stored_total{table=\"IAM\"} 3\n",
        "tracer_rows_rejected_total{table=\"IAM\"} 1\n",
        "tracer_link_last_disconnect_info{reason=\"say \\\"no\\\"\\\\\\n\"} 1\n",
        "tracer_commit_latency_seconds_bucket{le=\"0.0005\"} 2\n",
        "tracer_commit_latency_seconds_bucket{le=\"0.001\"} 2\n",
        "tracer_commit_latency_seconds_bucket{le=\"+Inf\"} 3\n",
        "tracer_commit_latency_seconds_count 3\n", "# TYPE tracer_commit_rows histogram\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Every sample line is NAME[{LABELS}] VALUE and every name starts with tracer_.
  const std::regex sample(
      R"(^tracer_[a-z_]+(\{[a-z]+="([^"\\]|\\.)*"(,[a-z]+="([^"\\]|\\.)*")*\})? [-+0-9.eInf]+$)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#", 0) != 0) {
      EXPECT_TRUE(std::regex_match(line, sample)) << line;
    }
  }
}

TEST(RateWindow, RatesOverTheLastMinuteAndBacklogTrend) {
  RateWindow window;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(window.Current().frames_per_second, 0);
  window.Add({t0, 0, 0, 0, 0});
  window.Add({t0 + 10s, 500, 400, 0, 0});
  EXPECT_DOUBLE_EQ(window.Current().frames_per_second, 50);
  EXPECT_DOUBLE_EQ(window.Current().rows_per_second, 40);
  window.Add({t0 + 50s, 900, 400, 0, 0});
  window.Add(
      {t0 + 80s, 1200, 400, 0, 0});  // the samples of t0 and t0 + 10 s fall out of the minute
  EXPECT_DOUBLE_EQ(window.Current().frames_per_second, 10);
  EXPECT_DOUBLE_EQ(window.Current().rows_per_second, 0);

  EXPECT_FALSE(window.BacklogGrowing(30s, 10));
  window.Add({t0 + 90s, 1300, 400, 50, 12});
  EXPECT_TRUE(window.BacklogGrowing(30s, 10)) << "larger than 30 s ago and waiting 12 s";
  window.Add({t0 + 95s, 1400, 500, 60, 2});
  EXPECT_FALSE(window.BacklogGrowing(30s, 10)) << "the worker keeps up: the oldest frame is fresh";
}

TEST(Health, FirstFailureNamesTheReason) {
  struct Case {
    bool link, dropping, available, db, growing;
    bool ok;
    std::string reason;
  } cases[] = {
      {true, false, true, true, false, true, "ok"},
      {false, true, false, true, false, false, "link down: 111: Connection refused"},
      {true, true, false, false, true, false, "frames dropped: journal full"},
      {true, false, false, true, true, false,
       "database unavailable: a database call has not returned for 30 s"},
      {true, false, true, false, false, false, "database not connected: gone away"},
      {true, false, true, true, true, false, "backlog growing"},
  };
  for (const Case& c : cases) {
    metrics::Snapshot s;
    s.link_connected = c.link;
    s.link_last_reason = "111: Connection refused\r\n";
    s.frames_dropping = c.dropping;
    s.frames_dropping_reason = "journal full";
    s.database_available = c.available;
    s.database_unavailable_reason = "a database call has not returned for 30 s";
    s.database_connected = c.db;
    s.database_last_reason = "gone away";
    const Health h = EvaluateHealth(s, c.growing);
    EXPECT_EQ(h.ok, c.ok);
    EXPECT_EQ(h.reason, c.reason) << "one line, no line ends";
  }
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics::Reset();
    server_.Start({"127.0.0.1", 0});
  }
  void TearDown() override {
    server_.Stop();
    metrics::Reset();
  }
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", server_.Port());
    return client.Get(path.c_str());
  }
  HttpServer server_;
};

TEST_F(ServerTest, ServesMetricsHealthStatusAndPage) {
  for (int i = 0; i < 3; ++i) metrics::RowStored("IAM");
  metrics::FrameReceived(metrics::System::SS7);
  metrics::LinkDisconnected("111: Connection refused");

  auto res = Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("tracer_rows_stored_total{table=\"IAM\"} 3\n"), std::string::npos)
      << res->body;
  EXPECT_NE(res->body.find("tracer_frames_received_total{system=\"ss7\"} 1\n"), std::string::npos);

  res = Get("/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "link down: 111: Connection refused\n");
  metrics::LinkConnected();
  EXPECT_EQ(Get("/healthz")->body, "database not connected\n");
  metrics::DatabaseConnected();
  res = Get("/healthz");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok\n");

  metrics::SetController(4, "capture-sim <b>");
  metrics::RecordStored({"IAM", "2024-01-01 10:00:00.000", "CIC 5", "123\"4"});
  res = Get("/status.json");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"("controller":"capture-sim <b>")"), std::string::npos) << res->body;
  EXPECT_NE(
      res->body.find(
          R"("recent":[{"table":"IAM","time":"2024-01-01 10:00:00.000","key":"CIC 5","digits":"123\"4"}])"),
      std::string::npos)
      << res->body;

  res = Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res->body.find("/status.json"), std::string::npos);
  EXPECT_EQ(res->body.find("src=\"http"), std::string::npos)
      << "the page loads nothing from elsewhere";
  EXPECT_EQ(res->body.find("href=\"http"), std::string::npos);
  EXPECT_EQ(res->body.find(".innerHTML"), std::string::npos)
      << "values are set as text, never as markup";
}

TEST_F(ServerTest, APortInUseIsACleanError) {
  HttpServer second;
  EXPECT_THROW(second.Start({"127.0.0.1", server_.Port()}), std::runtime_error);
}

}  // namespace
}  // namespace tracer::http
