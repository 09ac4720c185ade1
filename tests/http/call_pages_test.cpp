// GET /calls and /calls/<id> over loopback, reading a real embedded database: the search page
// finds a call and links it, the call page draws one arrow per message with its label in order,
// choosing data for every message is in the page, and the access rules hold for every number on
// both pages (403 without HttpToken, 401 without the token, masked digits everywhere).
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "callsearch/call_messages.h"
#include "callsearch/call_search.h"
#include "http/http_server.h"
#include "metrics/metrics.h"
#include "store_fixture.h"

namespace tracer::http {
namespace {

using tracer::testing::TempDir;

// Call 7 has every time the header figures need: seized 10:05:00 and alerted 10:05:01 give the
// post-dial delay, answered 10:05:03 and released 10:06:03 the hold time. Call 8 leaves most
// columns null and differs in protocol, cause and numbers, so a filter can tell the two apart.
constexpr const char* kCallsSql = R"(
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLINGNUMBER, CALLEDNUMBER, SEIZED,
  ALERTED, ANSWERED, RELEASED, ENDED, RELEASECAUSE, RELEASEDBY, OUTCOME, MESSAGES, CALLINGDIRECTION)
  VALUES (7, 'ISUP', 100, 200, 6, '4930111111', '49301234567', '2026-12-15 10:05:00',
  '2026-12-15 10:05:01', '2026-12-15 10:05:03', '2026-12-15 10:06:03', '2026-12-15 10:06:03.2',
  16, 'CALLING', 'ANSWERED', 7, 0);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, CALLINGNUMBER, CALLEDNUMBER, SEIZED, RELEASECAUSE, OUTCOME)
  VALUES (8, 'Q931', '5550000', '5551111', '2026-12-15 10:06:00', 17, 'BUSY');
)";

// These are the messages of call 7, one in each table. The tables differ in their columns on
// purpose of the checks below: the ANM has a DIRECTION but no OPC, the SAM an OPC but no
// DIRECTION. The unknown parameters of the IAM repeat the calling digits, which the masking test
// relies on.
constexpr const char* kMessagesSql = R"(
CREATE TABLE TBMES_IAM ("LOCALTIME" TIMESTAMP, "DIRECTION" SMALLINT, "OPC" INTEGER, "DPC" INTEGER,
  "CALLINGPARTYNUMBER__DIGITS" VARCHAR(40), "CALLEDPARTYNUMBER__DIGITS" VARCHAR(40),
  "UNKNOWNPARAMETERS" VARCHAR(200), "CALL_ID" BIGINT, "RAWFRAME" BLOB SUB_TYPE 0);
CREATE TABLE TBMES_SAM ("LOCALTIME" TIMESTAMP, "OPC" INTEGER, "SUBSEQUENTNUMBER__DIGITS"
  VARCHAR(40), "CALL_ID" BIGINT);
CREATE TABLE TBMES_ACM ("LOCALTIME" TIMESTAMP, "OPC" INTEGER, "CALL_ID" BIGINT);
CREATE TABLE TBMES_CPG ("LOCALTIME" TIMESTAMP, "OPC" INTEGER, "EVENTINFO__EVENT" SMALLINT,
  "CALL_ID" BIGINT);
CREATE TABLE TBMES_ANM ("LOCALTIME" TIMESTAMP, "DIRECTION" SMALLINT, "CALL_ID" BIGINT);
CREATE TABLE TBMES_REL ("LOCALTIME" TIMESTAMP, "OPC" INTEGER, "CAUSEINDICATORS__CAUSEVALUE"
  SMALLINT, "CALL_ID" BIGINT);
CREATE TABLE TBMES_RLC ("LOCALTIME" TIMESTAMP, "OPC" INTEGER, "CALL_ID" BIGINT);
INSERT INTO TBMES_IAM VALUES ('2026-12-15 10:05:00', 0, 100, 200, '4930111111', '4930123',
  '39:0A4930111111', 7, X'01C0FF');
INSERT INTO TBMES_SAM VALUES ('2026-12-15 10:05:00.4', 100, '4567', 7);
INSERT INTO TBMES_ACM VALUES ('2026-12-15 10:05:01', 200, 7);
INSERT INTO TBMES_CPG VALUES ('2026-12-15 10:05:02', 200, 1, 7);
INSERT INTO TBMES_ANM VALUES ('2026-12-15 10:05:03', 1, 7);
INSERT INTO TBMES_REL VALUES ('2026-12-15 10:06:03', 100, 16, 7);
INSERT INTO TBMES_RLC VALUES ('2026-12-15 10:06:03.2', 200, 7);
)";

// The tests share one database, built once and only read. Options wires the real search and load
// functions to a database file, a test adjusts the result, and Start runs a server with it.
class CallPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("callpages");
    const auto db = std::filesystem::path(TRACER_SOURCE_DIR) / "db";
    // Db() needs dir_ to be set. The rows come last in the list, after the scripts for the tables
    // they go into.
    tracer::testing::CreateDatabase(
        Db(), {tracer::testing::CallsSql(), tracer::testing::ReadTextFile(db / "callsearch.sql"),
               kCallsSql, kMessagesSql});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("calls.fdb"); }
  static HttpOptions Options(const std::string& file) {
    HttpOptions options;
    options.token = "tok-1";
    // Both functions capture the path by value, because they live on in the server's options, and
    // open their own attachment for each request. A wrong path is therefore noticed at the
    // request, not in Start.
    options.search_calls = [file](const callsearch::CallFilter& filter) {
      fb::Attachment att = fb::Attachment::Open(file, tracer::testing::TestConnectParams());
      auto rows = callsearch::SearchCalls(att, filter);
      att.Detach();
      return rows;
    };
    // An unknown id leaves the view empty, which the page answers with 404. The messages are
    // loaded only once the call itself is found, since LoadCallMessages takes the call as input.
    options.view_call = [file](int64_t id) -> std::optional<CallView> {
      fb::Attachment att = fb::Attachment::Open(file, tracer::testing::TestConnectParams());
      std::optional<CallView> view;
      if (auto call = callsearch::LoadCall(att, id))
        view = CallView{*call, callsearch::LoadCallMessages(att, *call)};
      att.Detach();
      return view;
    };
    // The texts the tests expect next to a cause, such as "Normal call clearing" for 16 and "User
    // busy" for 17, come from the file loaded here.
    options.cause_texts =
        callsearch::CauseTexts::LoadFromProgramDir(std::string(TRACER_SOURCE_DIR) + "/");
    return options;
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  void Start(HttpOptions options) {
    // A test may call Start more than once, so a server that is still running is stopped before it
    // is replaced.
    if (server_) server_->Stop();
    server_ = std::make_unique<HttpServer>(metrics_, std::move(options));
    server_->Start({"127.0.0.1", 0});
  }
  httplib::Result Get(const std::string& path, const std::string& token = "tok-1") {
    httplib::Client client("127.0.0.1", server_->Port());
    // An empty token sends no Authorization header at all, which is the case of a reader without
    // credentials.
    if (token.empty()) return client.Get(path.c_str());
    return client.Get(path.c_str(), {{"Authorization", "Bearer " + token}});
  }

  static TempDir* dir_;
  metrics::Registry metrics_;
  std::unique_ptr<HttpServer> server_;
};

TempDir* CallPagesTest::dir_ = nullptr;

// Every match of the first group of `pattern`, in order.
std::vector<std::string> All(const std::string& body, const std::string& pattern) {
  std::vector<std::string> found;
  // The iterator keeps a pointer to the expression, so it must be a named object that outlives the
  // loop.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator();
       ++it)
    found.push_back((*it)[1].str());
  return found;
}

using Texts = std::vector<std::string>;

TEST_F(CallPagesTest, CallPageDrawsOneArrowPerMessage) {
  Start(Options(Db()));
  auto res = Get("/calls/7");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string& page = res->body;
  // The seven messages come from seven tables and must be merged by time, then numbered from 0
  // without a gap. The x in the raw string's delimiter is needed because the pattern itself
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  EXPECT_EQ(All(page, R"x(<g class="msg \w+" data-index="(\d+)")x"),
            (Texts{"0", "1", "2", "3", "4", "5", "6"}));
  // The page is searched as raw HTML, so the arrow in the IAM label appears escaped. The IAM holds
  // only the first digits, 4930123, and the SAM adds 4567; together they are the called number of
  // the call.
  EXPECT_EQ(All(page, R"(<text class="label"[^>]*>([^<]*)</text>)"),
            (Texts{"IAM 4930111111 -&gt; 4930123", "SAM 4567", "ACM", "CPG alerting", "ANM",
                   "REL cause 16 Normal call clearing", "RLC"}));
  // Offsets count from the first message at 10:05:00, not from the one before: the REL at 10:06:03
  // is 63 s later, and the RLC another 200 ms.
  EXPECT_EQ(
      All(page, R"(<text class="offset"[^>]*>([^<]*)</text>)"),
      (Texts{"+0 ms", "+400 ms", "+1000 ms", "+2000 ms", "+3000 ms", "+63000 ms", "+63200 ms"}));
  // The caller's side, 100, is drawn on the left, so messages with OPC 100 point right and those
  // with OPC 200 left. The ANM has no OPC; its DIRECTION of 1, the opposite of the IAM's 0, turns
  // it left.
  EXPECT_EQ(All(page, R"x(data-way="(\w+)")x"),
            (Texts{"right", "right", "left", "left", "left", "right", "left"}));
  // The point codes are also shown split into 3, 8 and 3 bits: 100 = 12 * 8 + 4 gives 0-12-4, and
  // 200 = 25 * 8 gives 0-25-0.
  EXPECT_EQ(All(page, R"(<text class="side" id="side-\w+"[^>]*>([^<]*)</text>)"),
            (Texts{"100 (0-12-4)", "200 (0-25-0)"}));
  // The header, the panel's rows (the frame as hex) and the pcap link.
  EXPECT_NE(page.find("<th>Cause</th><td>16 Normal call clearing, released by CALLING</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<th>Post-dial delay</th><td>1000 ms</td>"), std::string::npos);
  // Hold time runs from the answer to the release. Taking the end of the call at 10:06:03.2
  // instead would give 60.200 s.
  EXPECT_NE(page.find("<th>Hold time</th><td>60.000 s</td>"), std::string::npos);
  EXPECT_NE(page.find(R"(["RAWFRAME","01 C0 FF"])"), std::string::npos);
  EXPECT_NE(page.find(R"(["CALLINGPARTYNUMBER__DIGITS","4930111111"])"), std::string::npos);
  EXPECT_NE(page.find(R"(<a id="pcap" href="/calls/7.pcap">)"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos) << "no external resources";

  // An id that is not in the table, one that is not a number and one too large for int64_t all
  // count as an unknown call.
  for (const char* missing : {"/calls/12345", "/calls/abc", "/calls/99999999999999999999"}) {
    res = Get(missing);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << missing;
  }
  // This file is never created, so the attachment fails when the page is asked for.
  Start(Options(dir_->file("missing.fdb")));
  res = Get("/calls/7");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_NE(res->body.find("the database cannot be read"), std::string::npos);
}

TEST_F(CallPagesTest, SearchPageFindsCallsAndLinksThem) {
  Start(Options(Db()));
  const std::string day = "from=2026-12-15T00:00:00&to=2026-12-16T00:00:00";
  // The number decodes to "+49 30 1234567". It has to match the stored 49301234567 although the
  // plus sign and the spaces are not in the table. The empty cause must not filter, or call 7 with
  // its cause 16 would be lost.
  auto res = Get("/calls?" + day + "&number=%2B49%2030%201234567&cause=");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(All(res->body, R"x(<tr class="call" data-id="(\d+)")x"), (Texts{"7"}));
  EXPECT_NE(res->body.find(R"(<a href="/calls/7">7</a>)"), std::string::npos);
  // The form keeps what was asked.
  EXPECT_NE(res->body.find(R"(name="number" value="+49 30 1234567")"), std::string::npos);
  res = Get("/calls?" + day + "&cause=17");
  ASSERT_TRUE(res);
  EXPECT_EQ(All(res->body, R"x(<tr class="call" data-id="(\d+)")x"), (Texts{"8"}));
  EXPECT_NE(res->body.find("<td class=\"cause\">17 User busy</td>"), std::string::npos);
  res = Get("/calls?" + day);
  ASSERT_TRUE(res);
  // The newest call comes first: 8 was seized at 10:06, 7 at 10:05.
  EXPECT_EQ(All(res->body, R"x(<tr class="call" data-id="(\d+)")x"), (Texts{"8", "7"}));
  res = Get("/calls?cause=300");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("cause=300: must be 0 to 127"), std::string::npos);
}

TEST_F(CallPagesTest, AccessRulesHoldForEveryNumber) {
  // Without HttpToken the pages show nothing (they would show numbers to anyone).
  HttpOptions open = Options(Db());
  // Only the token is removed; the search functions still work, so the 403 comes from the access
  // rule and not from a lack of data.
  open.token.clear();
  Start(open);
  for (const char* path : {"/calls", "/calls/7"}) {
    auto res = Get(path, "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << path;
    // Both calls have a number ending in 1111, so this would also catch a number shown with only
    // its last four digits.
    EXPECT_EQ(res->body.find("1111"), std::string::npos) << path;
  }
  // With it: 401 without the token or with a wrong one.
  HttpOptions masked = Options(Db());
  masked.mask_digits = 4;
  Start(masked);
  for (const char* path : {"/calls", "/calls/7"})
    for (const char* token : {"", "tok-2"}) {
      auto res = Get(path, token);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401) << path << " " << token;
    }
  // Masked: the header, the labels, the number fields; the unknown parameters and the frame,
  // which hold the digits as octets, are not shown.
  auto res = Get("/calls/7");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string& page = res->body;
  // Besides the numbers themselves, this looks for the start of the digits inside the unknown
  // parameters and for the frame in the hex form the unmasked page uses.
  for (const char* whole : {"4930111111", "49301234567", "4930123", "0A49", "01 C0 FF"})
    EXPECT_EQ(page.find(whole), std::string::npos) << whole;
  // The length of a number stays visible: ten digits become six asterisks and 1111, eleven become
  // seven and 4567.
  EXPECT_NE(page.find("<th>Calling</th><td>******1111</td>"), std::string::npos);
  EXPECT_NE(page.find("<th>Called</th><td>*******4567</td>"), std::string::npos);
  // The first label is the IAM's. Its called number is the incomplete 4930123, so the last four
  // digits are 0123 here and not the 4567 of the header.
  EXPECT_EQ(All(page, R"(<text class="label"[^>]*>([^<]*)</text>)").front(),
            "IAM ******1111 -&gt; ***0123");
  EXPECT_NE(page.find(R"(["CALLEDPARTYNUMBER__DIGITS","***0123"])"), std::string::npos);
  EXPECT_NE(page.find(R"x(["UNKNOWNPARAMETERS","(not shown: numbers are masked)"])x"),
            std::string::npos);
  // Only call 7 has a CIC, so the filter leaves its row alone in the table.
  res = Get("/calls?from=2026-12-15T00:00:00&to=2026-12-16T00:00:00&cic=6");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.find("4930111111"), std::string::npos);
  // Finding the masked number proves that the row was there, so the check before did not pass on
  // an empty table.
  EXPECT_NE(res->body.find("<td class=\"number\">******1111</td>"), std::string::npos);
}

}  // namespace
}  // namespace tracer::http
