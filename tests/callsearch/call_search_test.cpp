// The call search against a real embedded database: a table of calls and a table of filters with
// the calls each must find (newest first), numbers written every way a user dials them; the
// reversed-digit columns kept by the trigger when a number changes and filled by the script for
// rows written before it; and the errors for bad filter values.
#include "callsearch/call_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callsearch/call_filter.h"
#include "callsearch/call_output.h"
#include "store/sql_script.h"
#include "store_fixture.h"

namespace tracer::callsearch {
namespace {

using testing::CallsSql;
using testing::CreateDatabase;
using testing::Execute;
using testing::TempDir;

std::string CallSearchSql() {
  return testing::ReadTextFile(std::filesystem::path(TRACER_SOURCE_DIR) / "db" / "callsearch.sql");
}

double At(const char* iso) {
  return *ParseLocalIsoTime(iso);
}

// CALL_ID, PROTOCOL, OPC, DPC, CIC, calling, called, SEIZED, ALERTED, ANSWERED, RELEASED, cause,
// OUTCOME.
constexpr const char* kCalls = R"(
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLINGNUMBER, CALLEDNUMBER, SEIZED, ALERTED,
  ANSWERED, RELEASED, RELEASECAUSE, OUTCOME) VALUES
  (1, 'ISUP', 100, 200, 5, '4930111111', '49301234567', '2026-12-15 10:00:00', '2026-12-15 10:00:02',
   '2026-12-15 10:00:05', '2026-12-15 10:01:05', 16, 'ANSWERED');
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLINGNUMBER, CALLEDNUMBER, SEIZED,
  RELEASED, RELEASECAUSE, OUTCOME) VALUES
  (2, 'ISUP', 100, 200, 6, '0301234567', '5551000', '2026-12-15 10:05:00', '2026-12-15 10:05:01',
   17, 'BUSY');
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, CALLINGNUMBER, CALLEDNUMBER, SEIZED, ANSWERED, RELEASED,
  RELEASECAUSE, OUTCOME) VALUES
  (3, 'Q931', '1234567', '+49 30 7777', '2026-12-15 10:10:00', '2026-12-15 10:10:00.5',
   '2026-12-15 10:10:30', 16, 'ANSWERED');
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLEDNUMBER, SEIZED, RELEASECAUSE, OUTCOME)
  VALUES (4, 'ISUP', 300, 400, 1, '49301234567', '2026-12-15 08:00:00', 31, 'FAILED');
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLEDNUMBER, SEIZED, ALERTED, RELEASECAUSE,
  OUTCOME) VALUES (5, 'ISUP', 300, 400, 2, '99991234567', '2026-12-15 10:20:00',
  '2026-12-15 10:20:03', 19, 'NOANSWER');
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, CALLINGNUMBER, SEIZED, OUTCOME) VALUES
  (6, 'Q931', '1234', '2026-12-15 10:25:00', 'OPEN');
)";

class CallSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("callsearch");
    CreateDatabase(Db(), {CallsSql(), CallSearchSql(), kCalls});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("calls.fdb"); }

  // The CALL_IDs found, in the order given.
  static std::vector<std::string> Found(const FilterParams& params) {
    const CallFilter filter = ParseCallFilter(params, At("2026-12-15T10:30:00"));
    fb::Attachment att = fb::Attachment::Open(Db(), testing::TestConnectParams());
    const std::vector<CallRow> rows = SearchCalls(att, filter);
    att.Detach();
    std::vector<std::string> ids;
    for (const CallRow& row : rows) ids.push_back(row.at(0).value_or("<null>"));
    return ids;
  }

  static TempDir* dir_;
};

TempDir* CallSearchTest::dir_ = nullptr;

using Ids = std::vector<std::string>;

TEST_F(CallSearchTest, FiltersFindTheirCallsNewestFirst) {
  // 09:00 to 11:00: call 4 (08:00) is outside.
  const FilterParams day{{"from", "2026-12-15T09:00:00"}, {"to", "2026-12-15T11:00:00"}};
  struct Case {
    FilterParams params;
    Ids ids;
  };
  const std::vector<Case> cases{
      // The called number 49301234567 however it is dialled; the calling numbers 0301234567
      // (call 2) and 1234567 (call 3) are suffixes of it, call 5's 99991234567 is not.
      {{{"number", "+49 30 1234567"}}, {"3", "2", "1"}},
      {{{"number", "0049301234567"}}, {"3", "2", "1"}},
      {{{"number", "0301234567"}}, {"3", "2", "1"}},
      {{{"number", "1234567"}}, {"5", "3", "2", "1"}},
      {{{"number", "4567"}}, {"5", "3", "2", "1"}},
      // The stored number is the shorter one: 1234 ends 91234.
      {{{"number", "9-1234"}}, {"6"}},
      {{{"called", "1234567"}}, {"5", "1"}},
      {{{"calling", "1234567"}}, {"3", "2"}},
      {{{"calling", "0301234567"}, {"called", "5551000"}}, {"2"}},
      {{{"outcome", "busy"}}, {"2"}},
      {{{"cause", "16"}}, {"3", "1"}},
      {{{"protocol", "q931"}}, {"6", "3"}},
      {{{"opc", "100"}, {"dpc", "200"}}, {"2", "1"}},
      {{{"cic", "6"}}, {"2"}},
      // Seizure to first alerting or answer: 2 s (1), 0.5 s (3), 3 s (5).
      {{{"min_pdd_ms", "3000"}}, {"5"}},
      {{{"min_pdd_ms", "500"}}, {"5", "3", "1"}},
      // Answer to release: 60 s (1), 29.5 s (3).
      {{{"min_duration_s", "30"}}, {"1"}},
      {{{"min_duration_s", "29"}}, {"3", "1"}},
      {{{"limit", "2"}}, {"6", "5"}},
      {{{"number", "1234567"}, {"outcome", "answered"}, {"protocol", "isup"}}, {"1"}},
  };
  for (const Case& c : cases) {
    FilterParams params = day;
    params.insert(params.end(), c.params.begin(), c.params.end());
    EXPECT_EQ(Found(params), c.ids) << c.params.front().first << "=" << c.params.front().second;
  }
  // Without a day: the hour before now (10:30), or before `to`, or from `from` on.
  EXPECT_EQ(Found({}), (Ids{"6", "5", "3", "2", "1"}));
  EXPECT_EQ(Found({{"to", "2026-12-15T10:05:00"}}), (Ids{"1"}));
  EXPECT_EQ(Found({{"from", "2026-12-15T07:00:00"}, {"number", "49301234567"}}),
            (Ids{"3", "2", "1", "4"}));
}

TEST_F(CallSearchTest, RowsCarryEveryColumnAsTheJsonShows) {
  const CallFilter filter = ParseCallFilter({{"cic", "6"}}, At("2026-12-15T10:30:00"));
  fb::Attachment att = fb::Attachment::Open(Db(), testing::TestConnectParams());
  const std::vector<CallRow> rows = SearchCalls(att, filter);
  att.Detach();
  EXPECT_EQ(CallsJson(rows),
            "[\n{\"call_id\":2,\"controller_id\":null,\"protocol\":\"ISUP\",\"networkindicator\":"
            "null,\"opc\":100,\"dpc\":200,\"cic\":6,\"channel\":null,\"callreference\":null,"
            "\"callingnumber\":\"0301234567\",\"callednumber\":\"5551000\",\"seized\":\"2026-12-"
            "15T10:05:00.000\",\"alerted\":null,\"answered\":null,\"released\":\"2026-12-15T10:05:"
            "01.000\",\"ended\":null,\"releasecause\":17,\"releaselocation\":null,\"releasedby\":"
            "null,\"outcome\":\"BUSY\",\"messages\":null}\n]\n");
  EXPECT_EQ(CallsJson({}), "[]\n");
}

// The number search is answered by the (last digit, SEIZED) indexes (not by reading the
// window's rows).
TEST_F(CallSearchTest, NumberSearchUsesTheSuffixIndexes) {
  const CallFilter filter =
      ParseCallFilter({{"number", "+49 30 1234567"}}, At("2026-12-15T10:30:00"));
  fb::Attachment att = fb::Attachment::Open(Db(), testing::TestConnectParams());
  fb::Transaction tra;
  tra.Start(att, fb::ReadCommittedNoWaitTpb());
  fb::Statement stmt;
  stmt.Prepare(att, tra, BuildSearch(filter).sql);
  const std::string plan = fb::Call([&](Firebird::ThrowStatusWrapper* st) {
    const char* text = stmt.get()->getPlan(st, false);
    return std::string(text != nullptr ? text : "");
  });
  tra.Commit();
  att.Detach();
  EXPECT_NE(plan.find("IXCALLS_CALLINGSFX"), std::string::npos) << plan;
  EXPECT_NE(plan.find("IXCALLS_CALLEDSFX"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("IXCALLS_SEIZED"), std::string::npos) << plan;
  // Every value is a parameter: the statement holds no digit of the number.
  EXPECT_EQ(BuildSearch(filter).sql.find("7654"), std::string::npos);
}

// A call row's number changes (SAM digits collected into the called number): the search follows;
// rows written before db/callsearch.sql are found once it ran (twice, as a second run is safe),
// also those of a database made when the reversed digits were indexed themselves (that index,
// which cost a page write per new call, is dropped).
TEST(CallSearchDigits, TriggerAndScriptKeepTheReversedDigits) {
  TempDir dir("calldigits");
  const std::string db = dir.file("old.fdb");
  CreateDatabase(db, {CallsSql(),
                      "INSERT INTO TBCALLS (CALL_ID, CALLEDNUMBER, SEIZED) VALUES (1, "
                      "'030123', '2026-12-15 10:00:00')",
                      "ALTER TABLE TBCALLS ADD CALLINGREV VARCHAR(40)",
                      "ALTER TABLE TBCALLS ADD CALLEDREV VARCHAR(40)",
                      "CREATE INDEX IXCALLS_CALLEDREV ON TBCALLS (CALLEDREV)",
                      "INSERT INTO TBCALLS (CALL_ID, CALLEDNUMBER, CALLEDREV, SEIZED) VALUES (2, "
                      "'4930555', '5550394', '2026-12-15 10:01:00')"});
  {
    fb::Attachment att = fb::Attachment::Open(db, testing::TestConnectParams());
    RunSqlScript(att, CallSearchSql());
    RunSqlScript(att, CallSearchSql());
    att.Detach();
  }
  const auto found = [&](const char* number) {
    const CallFilter f = ParseCallFilter({{"number", number}}, At("2026-12-15T10:30:00"));
    fb::Attachment att = fb::Attachment::Open(db, testing::TestConnectParams());
    const size_t n = SearchCalls(att, f).size();
    att.Detach();
    return n;
  };
  EXPECT_EQ(found("30123"), 1u);
  EXPECT_EQ(found("0049 30 555"), 1u);
  EXPECT_EQ(testing::QueryRows(db,
                               "SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME "
                               "IN ('IXCALLS_CALLEDREV', 'IXCALLS_CALLINGREV')"),
            (testing::Rows{{"0"}}));
  Execute(db, "UPDATE TBCALLS SET CALLEDNUMBER = '0301234567' WHERE CALL_ID = 1");
  EXPECT_EQ(found("1234567"), 1u);
  EXPECT_EQ(found("30123"), 0u);
  EXPECT_EQ(testing::QueryRows(db, "SELECT CALLEDREV, CALLEDSFX FROM TBCALLS ORDER BY CALL_ID"),
            (testing::Rows{{"765432103", "7"}, {"5550394", "5"}}));
}

// The trigger's two ways to the reversed digits (built-in functions for a number of digits only
// or none, the procedure for any other) give the same: digits only, leading zeros dropped,
// reversed, NULL when no digit is left.
TEST(CallSearchDigits, EveryShapeOfNumberGetsTheSameReversedDigits) {
  TempDir dir("digitshapes");
  const std::string db = dir.file("shapes.fdb");
  CreateDatabase(db, {CallsSql()});
  {
    fb::Attachment att = fb::Attachment::Open(db, testing::TestConnectParams());
    RunSqlScript(att, CallSearchSql());
    att.Detach();
  }
  const struct {
    const char* number;  // SQL literal
    testing::Rows reversed;
  } cases[] = {
      {"'0301234567'", {{"765432103", "7"}}}, {"'49301234567'", {{"76543210394", "7"}}},
      {"'000'", {{"<null>", "<null>"}}},      {"''", {{"<null>", "<null>"}}},
      {"NULL", {{"<null>", "<null>"}}},       {"'+49 (30) 1234-567'", {{"76543210394", "7"}}},
      {"'0049 30 555'", {{"5550394", "5"}}},  {"'12AB3F'", {{"321", "3"}}},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    ++id;
    Execute(db, "INSERT INTO TBCALLS (CALL_ID, CALLINGNUMBER, CALLEDNUMBER) VALUES (" +
                    std::to_string(id) + ", " + c.number + ", " + c.number + ")");
    const std::string where = " FROM TBCALLS WHERE CALL_ID = " + std::to_string(id);
    EXPECT_EQ(testing::QueryRows(db, "SELECT CALLINGREV, CALLINGSFX" + where), c.reversed);
    EXPECT_EQ(testing::QueryRows(db, "SELECT CALLEDREV, CALLEDSFX" + where), c.reversed);
    // An update to the same shape from another number goes the same way.
    Execute(db, "UPDATE TBCALLS SET CALLEDNUMBER = '999' WHERE CALL_ID = " + std::to_string(id));
    Execute(db, std::string("UPDATE TBCALLS SET CALLEDNUMBER = ") + c.number +
                    " WHERE CALL_ID = " + std::to_string(id));
    EXPECT_EQ(testing::QueryRows(db, "SELECT CALLEDREV, CALLEDSFX" + where), c.reversed);
  }
}

TEST(CallFilterErrors, BadValuesNameTheParameterAndValue) {
  const struct {
    FilterParams params;
    std::string message;
  } cases[] = {
      {{{"number", "0012"}}, "number=0012: needs at least 4 digits after leading zeros"},
      {{{"calling", "abc"}}, "calling=abc: needs at least 4 digits"},
      {{{"cause", "128"}}, "cause=128: must be 0 to 127"},
      {{{"cic", "-1"}}, "cic=-1: must be 0 to"},
      {{{"opc", "12a"}}, "opc=12a: not a whole number"},
      {{{"limit", "1001"}}, "limit=1001: must be 1 to 1000"},
      {{{"limit", "0"}}, "limit=0: must be 1 to 1000"},
      {{{"outcome", "WON"}}, "outcome=WON: must be one of ANSWERED, BUSY"},
      {{{"protocol", "SIP"}}, "protocol=SIP: must be one of ISUP, Q931"},
      {{{"from", "2026-02-30T10:00:00"}}, "from=2026-02-30T10:00:00: not a local time"},
      {{{"to", "15.12.2026 10:00"}}, "to=15.12.2026 10:00: not a local time"},
      {{{"from", "2026-12-15T10:00:00"}, {"to", "2026-12-15T09:00:00"}},
       "from=2026-12-15T10:00:00: must be before to=2026-12-15T09:00:00"},
      {{{"colour", "red"}}, "colour=red: unknown parameter"},
      {{{"cic", "1"}, {"cic", "2"}}, "cic=2: given more than once"},
  };
  for (const auto& c : cases) {
    try {
      ParseCallFilter(c.params, At("2026-12-15T10:30:00"));
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const FilterError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  // The default window is the hour before now; limit 100.
  const CallFilter f = ParseCallFilter({}, At("2026-12-15T10:30:00"));
  EXPECT_NEAR(f.to - f.from, 1.0 / 24, 1e-9);
  EXPECT_EQ(f.limit, 100);
  EXPECT_EQ(*ParseLocalIsoTime("2026-12-15 10:00:00.25") - At("2026-12-15T10:00:00"),
            *ParseLocalIsoTime("2026-12-15T10:00:00.25") - At("2026-12-15T10:00"));
}

}  // namespace
}  // namespace tracer::callsearch
