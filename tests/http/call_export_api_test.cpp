// GET /calls/<id>.pcap over loopback from a real embedded database: the call's capture file as an
// attachment that tshark reads back as the call's messages; 404 for an unknown call, 409 with the
// reason for a call that cannot be exported whole; the access rules of the call search (403
// without HttpToken or with masked digits, 401 without the token).
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <memory>
#include <string>

#include "callsearch/call_export.h"
#include "http/http_server.h"
#include "metrics/metrics.h"
#include "store_fixture.h"
#include "support/exported_calls.h"
#include "support/tshark_fields.h"

namespace tracer::http {
namespace {

using tracer::testing::TempDir;

// The database is built once for the suite and the tests only read it. The server is made per test
// by Start, because each test needs its own options.
class CallExportApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("callexportapi");
    // Db() builds its path from dir_, so the directory has to exist before this call.
    tracer::testing::CreateDatabase(
        Db(), {tracer::testing::CallsSql(), tracer::testing::ExportTablesSql(),
               tracer::testing::ExportCallsSql()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("calls.fdb"); }
  static CallExportFunction ExportFrom(const std::string& file) {
    // The path is captured by value because the function outlives this call. It opens the database
    // per request, so a missing file does not stop Start and shows up only in the answer.
    return [file](int64_t id) {
      fb::Attachment att = fb::Attachment::Open(file, tracer::testing::TestConnectParams());
      auto capture = callsearch::ExportCalls(att, {id});
      att.Detach();
      return capture.file;
    };
  }
  void TearDown() override {
    // server_ is still null when a test is skipped before Start.
    if (server_) server_->Stop();
  }
  void Start(HttpOptions options) {
    server_ = std::make_unique<HttpServer>(metrics_, std::move(options));
    // Port 0 lets the system pick a free port, and Get asks the server which one it got.
    server_->Start({"127.0.0.1", 0});
  }
  httplib::Result Get(const std::string& path, const std::string& token = "tok-1") {
    httplib::Client client("127.0.0.1", server_->Port());
    return client.Get(path.c_str(), {{"Authorization", "Bearer " + token}});
  }

  static TempDir* dir_;
  metrics::Registry metrics_;
  std::unique_ptr<HttpServer> server_;
};

TempDir* CallExportApiTest::dir_ = nullptr;

TEST_F(CallExportApiTest, AnswersTheCallsCaptureFileOrWhyNot) {
  if (!tracer::testing::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  Start({.token = "tok-1", .export_call = ExportFrom(Db())});
  auto res = Get("/calls/8.pcap");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/vnd.tcpdump.pcap");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"call-8.pcap\"");
  const std::string file = dir_->file("call-8.pcap");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // tshark opens it.
  std::ofstream(file, std::ios::binary) << res->body;
  const auto run = tracer::testing::TsharkFields(file, {"q931.message_type", "q931.cause_value"});
  // 0x05 is the SETUP, which carries no cause, and 0x45 the DISCONNECT with cause 17, user busy.
  EXPECT_EQ(run.rows, (std::vector<std::vector<std::string>>{{"0x05", ""}, {"0x45", "17"}}));

  // The id of twenty digits is beyond the range of int64_t, yet it gets the same 404 as call 42
  // and is repeated as it was asked.
  const struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/calls/42.pcap", 404, "call 42 not found\n"},
      {"/calls/99999999999999999999.pcap", 404, "call 99999999999999999999 not found\n"},
      {"/calls/10.pcap", 409,
       "call 10: its RLC of 2026-12-15T10:07:05.0000 was stored without its frame (before "
       "db/rawframe.sql added RAWFRAME): the call cannot be exported whole\n"},
  };
  for (const auto& c : cases) {
    res = Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    // An absent header reads as an empty string, so this checks that an error is not offered as a
    // download.
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "") << c.path;
  }
}

TEST_F(CallExportApiTest, AccessRulesOfTheCallSearchHold) {
  // Only the last row passes the access rules and reaches the export, where the missing database
  // gives 503.
  const struct {
    HttpOptions options;
    std::string token;
    int status;
  } cases[] = {
      {{.export_call = ExportFrom(Db())}, "", 403},  // no HttpToken: numbers are not shown
      {{.token = "tok-1", .export_call = ExportFrom(Db())}, "", 401},
      {{.token = "tok-1", .export_call = ExportFrom(Db())}, "tok-2", 401},
      {{.token = "tok-1", .mask_digits = 4, .export_call = ExportFrom(Db())}, "tok-1", 403},
      {{.token = "tok-1", .export_call = ExportFrom(dir_->file("missing.fdb"))}, "tok-1", 503},
  };
  for (const auto& c : cases) {
    Start(c.options);
    const auto res = Get("/calls/7.pcap", c.token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.token;
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/plain", 0), 0u) << res->body;
    // Start replaces server_ without stopping the old server, so each round stops its own.
    server_->Stop();
  }
}

}  // namespace
}  // namespace tracer::http
