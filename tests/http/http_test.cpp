// The HTTP endpoint: the listen address, the Prometheus text, rates and health, access by token,
// and the server itself answering on loopback, also while idle and slow clients crowd it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "http/http_access.h"
#include "http/http_server.h"
#include "http/prometheus_text.h"
#include "http/rate_window.h"
#include "metrics/metrics.h"

namespace tracer::http {
namespace {

using namespace std::chrono_literals;

TEST(ListenAddress, ParsesOrNamesTheBadValue) {
  // Port 0 is valid and asks the system for a free port, while 65536 is one above the largest. The
  // host and the port must both be given, and a service name such as "http" is not taken for a
  // port.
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
      // ADD_FAILURE records the failure and goes on, so one address wrongly accepted does not hide
      // the cases after it.
      try {
        ParseListenAddress(c.text);
        ADD_FAILURE() << c.text << " accepted";
      } catch (const std::invalid_argument& e) {
        // The message has to name the setting and the value as given, so that the user can find it
        // in the configuration.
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
  // The reason holds the three characters that must be escaped in a label value: a quote, a
  // backslash and a line end.
  s.link_last_reason = "say \"no\"\\\n";
  // The snapshot counts each bucket on its own, while the text has to be cumulative. The two
  // samples of the first bucket therefore appear again at le="0.001", and the one in the last
  // bucket, which has no upper bound, brings +Inf to 3, equal to the count.
  s.commit_latency.buckets[0] = 2;
  s.commit_latency.buckets[metrics::kBuckets] = 1;
  s.commit_latency.count = 3;
  s.commit_latency.sum = 1.5;
  s.calls_ended[1][1] = 7;  // Q931 BUSY
  s.calls_open[0] = 12;     // ISUP
  const std::string text = PrometheusText(s);
  for (const char* line :
       {"tracer_frames_received_total{system=\"ss7\"} 4\n",
        "tracer_rows_stored_total{table=\"IAM\"} 3\n",
        "tracer_rows_rejected_total{table=\"IAM\"} 1\n",
        "tracer_link_last_disconnect_info{reason=\"say \\\"no\\\"\\\\\\n\"} 1\n",
        "tracer_commit_latency_seconds_bucket{le=\"0.0005\"} 2\n",
        "tracer_commit_latency_seconds_bucket{le=\"0.001\"} 2\n",
        "tracer_commit_latency_seconds_bucket{le=\"+Inf\"} 3\n",
        "tracer_commit_latency_seconds_count 3\n", "# TYPE tracer_commit_rows histogram\n",
        "tracer_calls_total{protocol=\"q931\",outcome=\"busy\"} 7\n",
        "tracer_calls_total{protocol=\"isup\",outcome=\"busy\"} 0\n",
        "tracer_calls_open{protocol=\"isup\"} 12\n", "# TYPE tracer_calls_open gauge\n"}) {
    // The text is printed with a missing line, so a failure shows what was written instead.
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Every sample line is NAME[{LABELS}] VALUE and every name starts with tracer_.
  const std::regex sample(
      R"(^tracer_[a-z_]+(\{[a-z]+="([^"\\]|\\.)*"(,[a-z]+="([^"\\]|\\.)*")*\})? [-+0-9.eInf]+$)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Lines starting with # describe the metrics and have another form. A line end left unescaped
    // in a label would split its sample in two, and neither half would match.
    if (line.rfind("#", 0) != 0) {
      EXPECT_TRUE(std::regex_match(line, sample)) << line;
    }
  }
}

TEST(RateWindow, RatesOverTheLastMinuteAndBacklogTrend) {
  RateWindow window;
  // All sample times are computed from t0, so the test covers more than a minute without waiting.
  const auto t0 = std::chrono::steady_clock::now();
  // Without samples there is no time span to divide by, and the rate has to be 0.
  EXPECT_EQ(window.Current().frames_per_second, 0);
  // A sample holds its time, the running totals of frames and rows, the size of the backlog and
  // the age in seconds of its oldest frame.
  window.Add({t0, 0, 0, 0, 0});
  window.Add({t0 + 10s, 500, 400, 0, 0});
  // The rate is the growth of the total over the time between the samples: 500 frames in 10 s are
  // 50 per second, 400 rows are 40.
  EXPECT_DOUBLE_EQ(window.Current().frames_per_second, 50);
  EXPECT_DOUBLE_EQ(window.Current().rows_per_second, 40);
  window.Add({t0 + 50s, 900, 400, 0, 0});
  window.Add(
      {t0 + 80s, 1200, 400, 0, 0});  // the samples of t0 and t0 + 10 s fall out of the minute
  // At 80 s the minute begins at 20 s, so the sample of 50 s is the oldest left: (1200 - 900) / 30
  // s = 10 frames per second. The rows stayed at 400, which gives 0.
  EXPECT_DOUBLE_EQ(window.Current().frames_per_second, 10);
  EXPECT_DOUBLE_EQ(window.Current().rows_per_second, 0);

  EXPECT_FALSE(window.BacklogGrowing(30s, 10));
  window.Add({t0 + 90s, 1300, 400, 50, 12});
  EXPECT_TRUE(window.BacklogGrowing(30s, 10)) << "larger than 30 s ago and waiting 12 s";
  window.Add({t0 + 95s, 1400, 500, 60, 2});
  // The backlog still grew, from 50 to 60, but its oldest frame has waited only 2 s, less than the
  // 10 s asked for. Growth alone is not enough.
  EXPECT_FALSE(window.BacklogGrowing(30s, 10)) << "the worker keeps up: the oldest frame is fresh";
}

TEST(Health, FirstFailureNamesTheReason) {
  // Several rows fail in more than one way, to fix which reason is named. The second has the link
  // down and the database unavailable, and the link is named; the fourth also has a growing
  // backlog, and the database is named.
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
    // The reason ends in a line end, as system messages can, and the answer must not contain it.
    // All reasons are filled in for every case, so naming the wrong one would show.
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

// The server reads the registry that the tests change while it runs. metrics_ is declared before
// server_ and so is destroyed after it. No options are given, so this server has no token.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start({"127.0.0.1", 0}); }
  void TearDown() override { server_.Stop(); }
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", server_.Port());
    return client.Get(path.c_str());
  }
  metrics::Registry metrics_;
  HttpServer server_{metrics_};
};

TEST_F(ServerTest, ServesMetricsHealthStatusAndPage) {
  // The registry is new for each test, so the counters start at 0 and the exact values below can
  // be expected.
  for (int i = 0; i < 3; ++i) metrics_.RowStored("IAM");
  metrics_.FrameReceived(metrics::System::SS7);
  metrics_.LinkDisconnected("111: Connection refused");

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
  metrics_.LinkConnected();
  // With the link up, the next failure becomes visible. No reason for the database has been
  // recorded yet, so nothing follows the text.
  EXPECT_EQ(Get("/healthz")->body, "database not connected\n");
  metrics_.DatabaseConnected();
  res = Get("/healthz");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok\n");

  // Frames the journal turns away: unhealthy, saying why, and counted by cause; healthy again
  // once appends succeed.
  metrics_.SetFramesDropping(true, "the journal's disk is full (No space left on device)");
  // This feeds the counter in /metrics. The health depends on the flag set before it, and clearing
  // that flag is enough to be healthy again.
  metrics_.FrameDropped(metrics::DropReason::JournalDiskFull);
  res = Get("/healthz");
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "journal: the journal's disk is full (No space left on device)\n");
  EXPECT_NE(
      Get("/metrics")->body.find("tracer_frames_dropped_total{reason=\"journal_disk_full\"} 1\n"),
      std::string::npos);
  EXPECT_NE(Get("/status.json")->body.find(R"("journal":{"problem":"the journal's disk)"),
            std::string::npos);
  metrics_.SetFramesDropping(false, {});
  EXPECT_EQ(Get("/healthz")->status, 200);

  // The name contains markup. The JSON passes it on unchanged, so the page has to insert it as
  // text, which the check for innerHTML further down watches over.
  metrics_.SetController(4, "capture-sim <b>");
  metrics_.RecordStored({"IAM", "2024-01-01 10:00:00.000", "CIC 5", "123\"4"});
  res = Get("/status.json");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"("controller":"capture-sim <b>")"), std::string::npos) << res->body;
  EXPECT_NE(
      res->body.find(
          R"("recent":[{"table":"IAM","time":"2024-01-01 10:00:00.000","key":"CIC 5","digits":""}])"),
      std::string::npos)
      << "without a token no reader is known, so no number is shown: " << res->body;
  EXPECT_NE(res->body.find(R"("digits_shown":false)"), std::string::npos);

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
  // The fixture's server already listens on its port. The second must report this from Start
  // itself, where the caller can still handle it.
  HttpServer second(metrics_);
  EXPECT_THROW(second.Start({"127.0.0.1", server_.Port()}), std::runtime_error);
}

TEST(HttpAccess, TokenFileIsReadOrNamedInTheError) {
  // The process id in the name keeps test runs at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tracer_http_token_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Blanks and line ends around the token are dropped, so a file saved by an editor works. Each
  // stream is a temporary and is closed at the end of its statement, before the file is read.
  std::ofstream(dir / "good") << "  s3cret-token \r\n";
  std::ofstream(dir / "blank") << " \n\n";
  std::ofstream(dir / "two") << "one two\n";
  EXPECT_EQ(LoadToken((dir / "good").string()), "s3cret-token");
  // A file that is missing, one with only white space and one with a blank inside the token are
  // all errors. Taking the first word of the last would hide a mistake in the file.
  for (const char* bad : {"missing", "blank", "two"}) {
    const std::string path = (dir / bad).string();
    try {
      LoadToken(path);
      ADD_FAILURE() << bad << " gave a token";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("HttpToken=" + path + ": "), std::string::npos)
          << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(HttpAccess, BearerOrBasicPasswordCarriesTheToken) {
  struct Case {
    const char* authorization;
    bool ok;
  };
  // base64("ops:tok-1") = b3BzOnRvay0x, base64(":tok-1") = OnRvay0x, base64("ops:tok-") =
  // b3BzOnRvay0=, base64("tok-1") = dG9rLTE=, base64("ops:tok-12") = b3BzOnRvay0xMg==
  const Case cases[] = {{"Bearer tok-1", true},          {"bearer  tok-1 ", true},
                        {"Basic b3BzOnRvay0x", true},    {"BASIC OnRvay0x", true},
                        {"Bearer tok-", false},          {"Bearer tok-12", false},
                        {"Bearer TOK-1", false},         {"Basic b3BzOnRvay0=", false},
                        {"Basic dG9rLTE=", false},       {"Basic b3BzOnRvay0xMg==", false},
                        {"Basic b3Bz*nRvay0x", false},   {"tok-1", false},
                        {"Bearertok-1", false},          {"", false},
                        {"Digest username=tok-1", false}};
  // The name of the scheme may be written in any case, but the token must match exactly: one
  // character less, one more or capitals are refused. For Basic only the password counts, so any
  // user name or none will do, but a text without a colon has no password and is refused.
  for (const Case& c : cases)
    EXPECT_EQ(Authorizes(c.authorization, "tok-1"), c.ok) << c.authorization;
  // Both tokens are empty here and would compare as equal, so an empty configured token has to be
  // refused as such.
  EXPECT_FALSE(Authorizes("Bearer ", "")) << "no token configured authorizes nobody";
}

TEST(HttpAccess, LoopbackHostsAndMaskedDigits) {
  for (const char* host : {"127.0.0.1", "127.8.9.10", "::1", "[::1]", "localhost"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "tracer.example", ""})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  // Thirteen digits with four kept give nine asterisks. A number shorter than the digits kept is
  // shown whole, and 0 turns the masking off.
  EXPECT_EQ(MaskDigits("4915112345678", 4), "*********5678");
  EXPECT_EQ(MaskDigits("123", 4), "123");
  EXPECT_EQ(MaskDigits("4915112345678", 0), "4915112345678");
}

// The endpoint with a token: which paths answer whom.
class TokenServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) server_->Stop();
  }
  void Start(HttpOptions options) {
    // The old server is replaced without a stop, so a test that loops over options stops each
    // server at the end of its round.
    server_ = std::make_unique<HttpServer>(metrics_, std::move(options));
    server_->Start({"127.0.0.1", 0});
  }
  int Status(const std::string& path, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", server_->Port());
    const auto res = client.Get(path.c_str(), headers);
    // -1 stands for no answer at all, which cannot be confused with an HTTP status.
    return res ? res->status : -1;
  }
  metrics::Registry metrics_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(TokenServerTest, TokenGuardsThePageAndTheNumbers) {
  const httplib::Headers none;
  const httplib::Headers bearer{{"Authorization", "Bearer tok-1"}};
  const httplib::Headers basic{{"Authorization", "Basic b3BzOnRvay0x"}};  // ops:tok-1
  const httplib::Headers wrong{{"Authorization", "Bearer tok-2"}};
  // The headers are held by reference, so the objects above must live as long as the table.
  struct Case {
    const char* path;
    bool token_all;
    const httplib::Headers& headers;
    int status;
  };
  // Without token_all only /healthz and /metrics answer everyone. A path that does not exist gives
  // 401 before it gives 404, so a stranger cannot find out which paths exist. The 503 of /healthz
  // is a real answer, as the registry has no link connected; it shows that the request got
  // through.
  const Case cases[] = {
      {"/", false, none, 401},
      {"/status.json", false, none, 401},
      {"/status.json", false, wrong, 401},
      {"/nowhere", false, none, 401},
      {"/healthz", false, none, 503},
      {"/metrics", false, none, 200},
      {"/", false, bearer, 200},
      {"/status.json", false, basic, 200},
      {"/nowhere", false, bearer, 404},
      {"/healthz", true, none, 401},
      {"/metrics", true, none, 401},
      {"/metrics", true, wrong, 401},
      {"/metrics", true, basic, 200},
      {"/healthz", true, bearer, 503},
  };
  for (const bool token_all : {false, true}) {
    Start({.token = "tok-1", .token_all = token_all});
    for (const Case& c : cases) {
      // The table holds the rows of both settings, and each server is asked only for its own.
      if (c.token_all != token_all) continue;
      EXPECT_EQ(Status(c.path, c.headers), c.status) << c.path << " token_all=" << token_all;
    }
    httplib::Client client("127.0.0.1", server_->Port());
    const auto res = client.Get("/status.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("tok-1"), std::string::npos) << "the token is never echoed";
    // The Basic challenge is what makes a browser ask for a password, where the token can be
    // entered.
    EXPECT_NE(res->get_header_value("WWW-Authenticate").find("Basic"), std::string::npos);
    server_->Stop();
  }
}

TEST_F(TokenServerTest, AuthenticatedReaderSeesTheLastDigitsOnly) {
  for (const int32_t mask : {0, 4}) {
    Start({.token = "tok-1", .mask_digits = mask});
    // The registry is given the whole number; how much of it is shown depends on the options of
    // the server that answers.
    metrics_.RecordStored({"IAM", "2024-01-01 10:00:00.000", "CIC 5", "4915112345678"});
    httplib::Client client("127.0.0.1", server_->Port());
    const auto res = client.Get("/status.json", {{"Authorization", "Bearer tok-1"}});
    ASSERT_TRUE(res);
    const std::string digits = mask == 0 ? "4915112345678" : "*********5678";
    EXPECT_NE(res->body.find("\"digits\":\"" + digits + "\""), std::string::npos) << res->body;
    EXPECT_NE(res->body.find(R"("digits_shown":true)"), std::string::npos);
    server_->Stop();
  }
}

TEST_F(TokenServerTest, SeveralRangesGetTheWholeDocument) {
  Start({});
  httplib::Client client("127.0.0.1", server_->Port());
  const auto whole = client.Get("/");
  ASSERT_TRUE(whole);
  // This asks for 500 overlapping ranges, 0-0, 0-1 and so on to 0-499. Answering each of them
  // would multiply the work and the size of the answer for one small request.
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 500; ++i) ranges += ",0-" + std::to_string(i);
  const auto res = client.Get("/", {{"Range", ranges}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, whole->body);
  // A single range is still honoured. Both of its ends are included, so 0-9 is ten bytes.
  const auto one = client.Get("/", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 206);
  EXPECT_EQ(one->body, whole->body.substr(0, 10));
}

size_t OpenDescriptors() {
  // On Linux this directory has one entry for each open descriptor. Reading it opens one more,
  // which is counted every time and so cancels out when two results are compared.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// A socket connected (or connecting) to the server, never sending a byte; closed with the object.
class IdleClient {
 public:
  // The socket does not block, so connect returns at once and thousands of clients can be made
  // without waiting for the server to accept them.
  explicit IdleClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~IdleClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The moved-from object is left with -1, so its destructor closes nothing and each descriptor is
  // closed once. The vector of clients needs this move when it grows.
  IdleClient(IdleClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  IdleClient(const IdleClient&) = delete;
  IdleClient& operator=(const IdleClient&) = delete;
  IdleClient& operator=(IdleClient&&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(HttpStarvation, IdleAndSlowClientsNeitherStarveHealthNorTakeTheDescriptors) {
  metrics::Registry metrics;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Each idle client costs this process one descriptor (the server's side is bounded, which is
  // what the test checks); stay well under the limit.
  const size_t idle = std::min<size_t>(2000, limit.rlim_cur > 400 ? (limit.rlim_cur - 300) : 0);
  // With a limit of 1024 there are 724 idle clients, and from 2300 on the full 2000. At 400 or
  // less the number is 0, which avoids a wrap below zero in the subtraction and ends the test
  // here.
  ASSERT_GE(idle, 500u) << "ulimit -n is too small for this test";
  // The cap is far below the number of clients, so the server has to turn most of them away. Its
  // own share of descriptors may then reach 16 + 8 + 32 and 4 to spare, 60 in all, however many
  // clients there are.
  constexpr size_t kCap = 16;
  // Link and database are reported as connected so that /healthz answers 200, and a 503 can only
  // mean a refused connection.
  metrics.LinkConnected();
  metrics.DatabaseConnected();
  HttpServer server(metrics, {.max_connections = kCap});
  server.Start({"127.0.0.1", 0});
  // Counted after Start, so what the running server needs without any connection is already
  // included.
  const size_t before = OpenDescriptors();

  // Slow clients: a request trickling one byte every 200 ms, never finished.
  std::atomic<bool> done{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 5; ++i) {
    // The port is copied, while done is shared by reference and has to outlive the threads, which
    // are joined below.
    slow.emplace_back([&, port = server.Port()] {
      while (!done) {
        // When the server closes the connection, the client comes back with a new one, so the
        // pressure lasts for the whole test.
        IdleClient c(port);
        const std::string head = "GET /status.json HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        for (size_t at = 0; !done; ++at) {
          // After the prepared text the header's value goes on with one letter forever, so the
          // blank line that ends a request's headers never comes.
          const char byte = at < head.size() ? head[at] : 'a';
          // Without MSG_NOSIGNAL, sending on a connection the server has closed would raise
          // SIGPIPE and end the test process.
          if (::send(c.fd(), &byte, 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(200ms);
        }
      }
    });
  }
  std::vector<IdleClient> clients;
  clients.reserve(idle);
  for (size_t i = 0; i < idle; ++i) clients.emplace_back(server.Port());

  httplib::Client probe("127.0.0.1", server.Port());
  // The timeouts turn a starved probe into a failure instead of a test that hangs.
  probe.set_connection_timeout(2s);
  probe.set_read_timeout(2s);
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto res = probe.Get("/healthz");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res) << "probe " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << "a refused connection would get 503";
    EXPECT_EQ(res->body, "ok\n");
    EXPECT_LT(took, 1s) << "probe " << i;
    EXPECT_LE(server.OpenConnections(), kCap + 8);
    // The server holds at most its cap, the connections waiting to take a slot over (8) and the
    // silent ones given a moment for their request (32).
    EXPECT_LE(OpenDescriptors(), before + clients.size() + 5 + kCap + 8 + 32 + 4);
    // One more idle client per round keeps new connections coming between the probes. This goes
    // beyond the reserved size, so the existing clients may be moved.
    clients.emplace_back(server.Port());
    std::this_thread::sleep_for(100ms);
  }
  // The flag must be set before the join, as the slow clients stop for nothing else. Each sees it
  // after its current pause of 200 ms at the latest.
  done = true;
  for (std::thread& t : slow) t.join();
  // The clients' own descriptors are closed first, so the final count shows only what the server
  // might have left open.
  clients.clear();
  server.Stop();
  EXPECT_LE(OpenDescriptors(), before) << "every connection is closed at the stop";
}

}  // namespace
}  // namespace tracer::http
