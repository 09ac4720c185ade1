// A call's messages read back from a real embedded database: every message table with CALL_ID,
// in receive order (ties within a millisecond by the capture stamp, then by the call's phases),
// with their fields and frame octets, read through the LOCALTIME index within the call's window.
#include "callsearch/call_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store_fixture.h"

namespace tracer::callsearch {
namespace {

using testing::CallsSql;
using testing::CreateDatabase;
using testing::TempDir;

// Message tables as tracer-schema makes them (common columns, routing label, fields, CALL_ID,
// RAWFRAME, the LOCALTIME index); CPG was made before RAWFRAME, GRS has no CALL_ID.
std::string TablesSql() {
  std::string sql;
  const std::pair<const char*, const char*> tables[] = {
      {"IAM",
       "\"CALLINGPARTYNUMBER__DIGITS\" VARCHAR(40), \"CALLEDPARTYNUMBER__DIGITS\" "
       "VARCHAR(40), "},
      {"SAM", "\"SUBSEQUENTNUMBER__DIGITS\" VARCHAR(40), "},
      {"ACM", ""},
      {"ANM", ""},
      {"REL", "\"CAUSEINDICATORS__CAUSEVALUE\" SMALLINT, "},
      {"RLC", ""},
  };
  const std::string common =
      "(\"CONTROLLERID\" INTEGER, \"LOCALTIME\" TIMESTAMP, \"MILLISECONDS\" INTEGER, "
      "\"DIRECTION\" SMALLINT, \"OPC\" INTEGER, \"DPC\" INTEGER, \"CIC\" INTEGER, ";
  for (const auto& [name, fields] : tables)
    sql += std::string("CREATE TABLE TBMES_") + name + " " + common + fields +
           "\"CALL_ID\" BIGINT, \"RAWFRAME\" BLOB SUB_TYPE 0);\nCREATE INDEX IXMES_" + name +
           " ON TBMES_" + name + " (\"LOCALTIME\");\n";
  sql += "CREATE TABLE TBMES_CPG " + common +
         "\"EVENTINFO__EVENT\" SMALLINT, \"CALL_ID\" BIGINT);\n"
         "CREATE INDEX IXMES_CPG ON TBMES_CPG (\"LOCALTIME\");\n"
         "CREATE TABLE TBMES_GRS (\"LOCALTIME\" TIMESTAMP, \"CIC\" INTEGER);\n";
  return sql;
}

// Call 7 has seven messages from 10:00:00 to 10:00:10: CPG and ANM share a millisecond and a
// capture stamp, REL and RLC too. Call 8's start was not seen (no SEIZED): its SAM came before
// every time it has, its REL and ACM crossed within one millisecond (the stamps tell: the REL's
// was taken just before the 32-bit counter wrapped). Call 9 has no time at all.
constexpr const char* kCallsSql = R"(
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, SEIZED, ALERTED, ANSWERED, RELEASED, ENDED,
  RELEASECAUSE, OUTCOME, MESSAGES) VALUES (7, 'ISUP', 100, 200, 5, '2026-12-15 10:00:00',
  '2026-12-15 10:00:01.5', '2026-12-15 10:00:02.25', '2026-12-15 10:00:10',
  '2026-12-15 10:00:10', 16, 'ANSWERED', 7);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, ALERTED, RELEASED, ENDED, RELEASECAUSE,
  OUTCOME, MESSAGES) VALUES (8, 'ISUP', 100, 200, 6, '2026-12-15 10:00:05',
  '2026-12-15 10:00:05', '2026-12-15 10:00:06', 31, 'FAILED', 4);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OUTCOME, MESSAGES) VALUES (9, 'ISUP', 'OPEN', 1);
)";

// The other message rows: calls 7 and 8, a row of call 9 and one of no call in the window, and
// a row of a table without CALL_ID.
constexpr const char* kRowsSql = R"(
INSERT INTO TBMES_SAM ("LOCALTIME", MILLISECONDS, CIC, SUBSEQUENTNUMBER__DIGITS, CALL_ID, RAWFRAME)
  VALUES ('2026-12-15 10:00:00.2', 1200, 5, '89', 7, X'0201');
INSERT INTO TBMES_ACM ("LOCALTIME", MILLISECONDS, DIRECTION, CIC, CALL_ID, RAWFRAME)
  VALUES ('2026-12-15 10:00:01.5', 2500, 1, 5, 7, X'06');
INSERT INTO TBMES_ANM ("LOCALTIME", MILLISECONDS, DIRECTION, CIC, CALL_ID)
  VALUES ('2026-12-15 10:00:02.25', 3250, 1, 5, 7);
INSERT INTO TBMES_CPG ("LOCALTIME", MILLISECONDS, DIRECTION, CIC, EVENTINFO__EVENT, CALL_ID)
  VALUES ('2026-12-15 10:00:02.25', 3250, 1, 5, 1, 7);
INSERT INTO TBMES_RLC ("LOCALTIME", MILLISECONDS, DIRECTION, CIC, CALL_ID, RAWFRAME)
  VALUES ('2026-12-15 10:00:10', 9000, 1, 5, 7, X'10');
INSERT INTO TBMES_REL ("LOCALTIME", MILLISECONDS, DIRECTION, CIC, CAUSEINDICATORS__CAUSEVALUE,
  CALL_ID, RAWFRAME) VALUES ('2026-12-15 10:00:10', 9000, 0, 5, 16, 7, X'0C0290');
INSERT INTO TBMES_SAM ("LOCALTIME", MILLISECONDS, CIC, CALL_ID)
  VALUES ('2026-12-15 09:59:59', -3005, 6, 8);
INSERT INTO TBMES_ACM ("LOCALTIME", MILLISECONDS, CIC, CALL_ID)
  VALUES ('2026-12-15 10:00:05', 3, 6, 8);
INSERT INTO TBMES_REL ("LOCALTIME", MILLISECONDS, CIC, CALL_ID)
  VALUES ('2026-12-15 10:00:05', -5, 6, 8);
INSERT INTO TBMES_RLC ("LOCALTIME", MILLISECONDS, CIC, CALL_ID)
  VALUES ('2026-12-15 10:00:06', 996, 6, 8);
INSERT INTO TBMES_ACM ("LOCALTIME", CIC, CALL_ID) VALUES ('2026-12-15 10:00:01.5', 9, 9);
INSERT INTO TBMES_ACM ("LOCALTIME", CIC) VALUES ('2026-12-15 10:00:01.5', 9);
INSERT INTO TBMES_GRS ("LOCALTIME", CIC) VALUES ('2026-12-15 10:00:01.5', 5);
)";

// A frame longer than a blob segment, every octet value.
std::vector<uint8_t> LongFrame() {
  std::vector<uint8_t> frame(70'000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
  return frame;
}

class CallMessagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("callmessages");
    try {
      MakeDatabase();
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  // A fixture that could not be made fails every test (an exception here would only skip them).
  void SetUp() override { ASSERT_EQ(setup_error_, ""); }

  static void MakeDatabase() {
    CreateDatabase(Db(), {CallsSql(), TablesSql(), kCallsSql, kRowsSql});
    // The IAM with its long frame, bound as a blob; then rows of other calls on other days, and
    // one row that claims call 7 a day before it began (outside its window: never read).
    fb::Attachment att = Open();
    fb::Transaction tra;
    tra.Start(att, fb::ReadCommittedNoWaitTpb());
    fb::Statement stmt;
    stmt.Prepare(att, tra,
                 "INSERT INTO TBMES_IAM (\"LOCALTIME\", MILLISECONDS, DIRECTION, OPC, DPC, CIC, "
                 "CALLINGPARTYNUMBER__DIGITS, CALLEDPARTYNUMBER__DIGITS, CALL_ID, RAWFRAME) VALUES "
                 "('2026-12-15 10:00:00', 1000, 0, 100, 200, 5, '4930111111', '4930123456', 7, ?)");
    fb::MessageBuffer in = stmt.MakeInput({fb::ParamType::Blob}, {0});
    in.SetBlob(0, fb::CreateBlob(att, tra, LongFrame()));
    stmt.Execute(tra, &in);
    tra.Commit();
    att.ExecuteImmediate(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 300) DO BEGIN "
        "INSERT INTO TBMES_ACM (\"LOCALTIME\", CIC, CALL_ID) VALUES "
        "(DATEADD(:I MINUTE TO TIMESTAMP '2026-12-14 08:00:00'), 1, 100 + :I); I = I + 1; END END");
    att.ExecuteImmediate(
        "INSERT INTO TBMES_RLC (\"LOCALTIME\", CIC, CALL_ID) VALUES ('2026-12-14 10:00:00', 5, 7)");
    att.Detach();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("messages.fdb"); }
  static fb::Attachment Open() { return fb::Attachment::Open(Db(), testing::TestConnectParams()); }

  // "IAM 10:00:00.0000" for each message.
  static std::vector<std::string> Order(const std::vector<CallMessage>& messages) {
    std::vector<std::string> order;
    for (const CallMessage& m : messages)
      order.push_back(m.message + " " + m.local_time.substr(11));
    return order;
  }

  static TempDir* dir_;
  static std::string setup_error_;
};

TempDir* CallMessagesTest::dir_ = nullptr;
std::string CallMessagesTest::setup_error_;

using Texts = std::vector<std::string>;

TEST_F(CallMessagesTest, MessagesComeInReceiveOrderWithFieldsAndFrames) {
  fb::Attachment att = Open();
  const std::vector<CallMessage> messages = LoadCallMessages(att, 7);
  // Ties within a millisecond: CPG before ANM, REL before RLC (the call's phases; the table
  // names would sort them the other way for the first pair).
  EXPECT_EQ(Order(messages), (Texts{"IAM 10:00:00.0000", "SAM 10:00:00.2000", "ACM 10:00:01.5000",
                                    "CPG 10:00:02.2500", "ANM 10:00:02.2500", "REL 10:00:10.0000",
                                    "RLC 10:00:10.0000"}));
  ASSERT_EQ(messages.size(), 7u);
  const CallMessage& iam = messages[0];
  EXPECT_EQ(iam.table, "TBMES_IAM");
  EXPECT_EQ(iam.local_time, "2026-12-15T10:00:00.0000");
  EXPECT_EQ(iam.time_us, *LocalTimeMicroseconds("2026-12-15 10:00:00"));
  EXPECT_EQ(messages[2].time_us - iam.time_us, 1'500'000);
  EXPECT_EQ(iam.frame, LongFrame());
  // Every column but RAWFRAME in table order, NULL (CONTROLLERID) left out.
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(iam.fields, (Fields{{"LOCALTIME", "2026-12-15T10:00:00.0000"},
                                {"MILLISECONDS", "1000"},
                                {"DIRECTION", "0"},
                                {"OPC", "100"},
                                {"DPC", "200"},
                                {"CIC", "5"},
                                {"CALLINGPARTYNUMBER__DIGITS", "4930111111"},
                                {"CALLEDPARTYNUMBER__DIGITS", "4930123456"},
                                {"CALL_ID", "7"}}));
  EXPECT_EQ(messages[5].frame, (std::vector<uint8_t>{0x0C, 0x02, 0x90}));
  EXPECT_EQ(messages[5].Field("CAUSEINDICATORS__CAUSEVALUE"), "16");
  EXPECT_EQ(messages[5].Field("CONTROLLERID"), std::nullopt);
  // CPG's table has no RAWFRAME, ANM's row has none: both load without a frame.
  EXPECT_TRUE(messages[3].frame.empty());
  EXPECT_EQ(messages[3].Field("EVENTINFO__EVENT"), "1");
  EXPECT_TRUE(messages[4].frame.empty());
  att.Detach();
}

TEST_F(CallMessagesTest, CallWithoutSeizureAndCrossingMessages) {
  fb::Attachment att = Open();
  // The SAM came before every time the call has; REL's stamp (-5, just before the counter
  // wrapped) is earlier than the ACM's (3) in the same millisecond.
  EXPECT_EQ(Order(LoadCallMessages(att, 8)), (Texts{"SAM 09:59:59.0000", "REL 10:00:05.0000",
                                                    "ACM 10:00:05.0000", "RLC 10:00:06.0000"}));
  // A call without any time is read without a window; no call at all has no messages.
  EXPECT_EQ(Order(LoadCallMessages(att, 9)), (Texts{"ACM 10:00:01.5000"}));
  EXPECT_TRUE(LoadCallMessages(att, 12345).empty());
  EXPECT_FALSE(LoadCall(att, 12345).has_value());
  const std::optional<calls::CallRow> call = LoadCall(att, 7);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->cic, 5);
  EXPECT_EQ(call->messages, 7);
  EXPECT_EQ(DayNumberMicroseconds(*call->seized), *LocalTimeMicroseconds("2026-12-15T10:00:00"));
  att.Detach();
}

// The tables are read through their LOCALTIME index within the call's window: no table is read
// in full, and the rows of other days (300 of them, one even claiming the call) are not touched.
TEST_F(CallMessagesTest, ReadsOnlyTheCallsWindowThroughTheIndex) {
  fb::Attachment att = Open();
  EXPECT_EQ(LoadCallMessages(att, 7).size(), 7u);
  fb::Transaction tra;
  tra.Start(att, fb::ReadCommittedNoWaitTpb());
  fb::Statement stmt;
  stmt.Prepare(att, tra,
               "SELECT COALESCE(SUM(R.MON$RECORD_SEQ_READS), 0), "
               "COALESCE(SUM(R.MON$RECORD_IDX_READS), 0) FROM MON$TABLE_STATS T "
               "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = T.MON$RECORD_STAT_ID "
               "JOIN MON$ATTACHMENTS A ON A.MON$STAT_ID = T.MON$STAT_ID "
               "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION "
               "AND T.MON$TABLE_NAME STARTING WITH 'TBMES_'");
  fb::MessageBuffer out = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, tra, nullptr, out);
  ASSERT_TRUE(cursor.Fetch(out));
  EXPECT_EQ(out.GetInt(0), 0);
  // The window 10:00:00 to 10:00:10 holds 12 rows of all calls (7 of call 7).
  EXPECT_LE(*out.GetInt(1), 12);
  EXPECT_GE(*out.GetInt(1), 7);
  cursor.Close();
  tra.Commit();
  att.Detach();
}

TEST(LocalTimeMicroseconds, TextsAndDayNumbers) {
  EXPECT_EQ(LocalTimeMicroseconds("1970-01-01 00:00:00"), 0);
  EXPECT_EQ(LocalTimeMicroseconds("1970-01-02T00:00:01.0001"), 86'401'000'100);
  EXPECT_EQ(LocalTimeMicroseconds("2026-12-15T10:00:00.123456"),
            *LocalTimeMicroseconds("2026-12-15 10:00:00") + 123'456);
  EXPECT_EQ(
      *LocalTimeMicroseconds("2000-03-01 00:00:00") - *LocalTimeMicroseconds("2000-02-28 00:00:00"),
      2 * 86'400'000'000);  // 2000 is a leap year
  for (const char* bad : {"", "2026-12-15", "2026-13-01 00:00:00", "2026-12-15 10:00:00.",
                          "2026-12-15 10:00:00x", "2026-12-15 10:00:00.1234567"})
    EXPECT_FALSE(LocalTimeMicroseconds(bad).has_value()) << bad;
  EXPECT_EQ(DayNumberMicroseconds(25569.5), 43'200'000'000);
}

}  // namespace
}  // namespace tracer::callsearch
