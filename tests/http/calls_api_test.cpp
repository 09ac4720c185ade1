// GET /api/calls over loopback, searching a real embedded database: the JSON of the calls found,
// a bad filter answered 400 with the parameter named, a database that cannot be read 503, and
// the endpoint's access rules (the token, the masked digits, no search without a token).
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "callsearch/call_search.h"
#include "http/http_server.h"
#include "metrics/metrics.h"
#include "store_fixture.h"

namespace tracer::http {
namespace {

using tracer::testing::TempDir;

// Call 7 leaves several columns unset to show how the JSON writes them. Call 8 was seized a minute
// later and has no CIC, so the order of the answer and the filter on the CIC can both be checked.
constexpr const char* kCalls = R"(
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLINGNUMBER, CALLEDNUMBER, SEIZED,
  RELEASED, RELEASECAUSE, OUTCOME) VALUES
  (7, 'ISUP', 100, 200, 6, '4930111111', '49301234567', '2026-12-15 10:05:00',
   '2026-12-15 10:05:01', 17, 'BUSY');
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, CALLINGNUMBER, CALLEDNUMBER, SEIZED, OUTCOME) VALUES
  (8, 'Q931', '5550000', '5551111', '2026-12-15 10:06:00', 'OPEN');
)";

// One database serves all tests, which only read it, while every test starts servers with its own
// options. A test that starts a second server has to stop the first itself, because Start only
// replaces the pointer.
class CallsApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("callsapi");
    const auto db = std::filesystem::path(TRACER_SOURCE_DIR) / "db";
    tracer::testing::CreateDatabase(
        Db(), {tracer::testing::CallsSql(), tracer::testing::ReadTextFile(db / "callsearch.sql"),
               kCalls});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("calls.fdb"); }
  static CallSearchFunction SearchIn(const std::string& file) {
    // The path is captured by value, since the server calls this function long after SearchIn has
    // returned. Each search opens and detaches its own attachment, so a missing database is met at
    // the request.
    return [file](const callsearch::CallFilter& filter) {
      fb::Attachment att = fb::Attachment::Open(file, tracer::testing::TestConnectParams());
      auto rows = callsearch::SearchCalls(att, filter);
      att.Detach();
      return rows;
    };
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  void Start(HttpOptions options) {
    server_ = std::make_unique<HttpServer>(metrics_, std::move(options));
    server_->Start({"127.0.0.1", 0});
  }
  httplib::Result Get(const std::string& path, const std::string& token = "tok-1") {
    httplib::Client client("127.0.0.1", server_->Port());
    // This sends the header even for an empty token, as "Bearer " with nothing after it. A request
    // without the header needs a client of its own.
    return client.Get(path.c_str(), {{"Authorization", "Bearer " + token}});
  }

  static TempDir* dir_;
  metrics::Registry metrics_;
  std::unique_ptr<HttpServer> server_;
};

TempDir* CallsApiTest::dir_ = nullptr;

// The day runs from midnight to midnight and covers both calls.
constexpr const char* kDay = "from=2026-12-15T00:00:00&to=2026-12-16T00:00:00";

TEST_F(CallsApiTest, SearchAnswersJsonOrNamesTheBadFilter) {
  Start({.token = "tok-1", .search_calls = SearchIn(Db())});
  // The number as dialled, URL-encoded; the empty fields of a form count as not given.
  auto res = Get(std::string("/api/calls?") + kDay + "&number=%2B49%2030%201234567&cause=&cic=");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // The whole body is compared, which fixes the order of the keys, null for a column without a
  // value, numbers without quotes, times with a T and three decimals, and the line ends around
  // each call.
  EXPECT_EQ(res->body,
            "[\n{\"call_id\":7,\"controller_id\":null,\"protocol\":\"ISUP\",\"networkindicator\":"
            "null,\"opc\":100,\"dpc\":200,\"cic\":6,\"channel\":null,\"callreference\":null,"
            "\"callingnumber\":\"4930111111\",\"callednumber\":\"49301234567\",\"seized\":\"2026-"
            "12-15T10:05:00.000\",\"alerted\":null,\"answered\":null,\"released\":\"2026-12-"
            "15T10:05:01.000\",\"ended\":null,\"releasecause\":17,\"releaselocation\":null,"
            "\"releasedby\":null,\"outcome\":\"BUSY\",\"messages\":null}\n]\n");

  res = Get(std::string("/api/calls?") + kDay);
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("\"call_id\":8"), std::string::npos);
  // The smaller offset is the earlier place in the array: call 8 of 10:06 must stand before call 7
  // of 10:05.
  EXPECT_LT(res->body.find("\"call_id\":8"), res->body.find("\"call_id\":7")) << "newest first";

  // Each error repeats the parameter with its value and says what is accepted. A parameter that is
  // not known is refused too, since ignoring it would answer a wider search than the one asked
  // for.
  const struct {
    std::string query;
    std::string error;
  } bad[] = {
      {"cause=300", R"({"error":"cause=300: must be 0 to 127"})"},
      {"number=12", R"({"error":"number=12: needs at least 4 digits after leading zeros"})"},
      {"from=yesterday",
       R"({"error":"from=yesterday: not a local time like 2026-12-15T10:00:00"})"},
      {"limit=5000", R"({"error":"limit=5000: must be 1 to 1000"})"},
      {"sort=x", R"({"error":"sort=x: unknown parameter"})"},
  };
  for (const auto& c : bad) {
    // The valid token is sent by default, so the request gets past the access rules and it is the
    // filter that is refused.
    res = Get("/api/calls?" + c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.query;
    EXPECT_EQ(res->body, c.error + "\n");
  }
}

TEST_F(CallsApiTest, AccessRulesHoldForTheNumbers) {
  // No token configured: the search shows numbers, so it does not answer.
  Start({.search_calls = SearchIn(Db())});
  auto res = Get(std::string("/api/calls?") + kDay, "");
  ASSERT_TRUE(res);
  // The answer is 403 and not 401 because no credentials could help while no token is configured.
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body.find("call_id"), std::string::npos);
  server_->Stop();

  // With the token: 401 without it or with a wrong one; with it, masked digits as configured.
  Start({.token = "tok-1", .mask_digits = 4, .search_calls = SearchIn(Db())});
  // This client sends no Authorization header, unlike Get. It is made after Start, because the new
  // server may have another port.
  httplib::Client anonymous("127.0.0.1", server_->Port());
  res = anonymous.Get((std::string("/api/calls?") + kDay).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = Get(std::string("/api/calls?") + kDay, "tok-2");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // The filter leaves only call 7, the one call with a CIC.
  res = Get(std::string("/api/calls?") + kDay + "&cic=6");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Four digits stay readable: 4930111111 has ten, so six are masked, and 49301234567 has eleven,
  // so seven are.
  EXPECT_NE(res->body.find("\"callingnumber\":\"******1111\",\"callednumber\":\"*******4567\""),
            std::string::npos)
      << res->body;
  server_->Stop();

  // A database that cannot be read: 503 with the reason, nothing else.
  Start({.token = "tok-1", .search_calls = SearchIn(dir_->file("missing.fdb"))});
  res = Get(std::string("/api/calls?") + kDay);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  // Only the beginning is compared, because the rest is the database's own message.
  EXPECT_EQ(res->body.rfind("{\"error\":\"the database cannot be read: ", 0), 0u) << res->body;
}

}  // namespace
}  // namespace tracer::http
