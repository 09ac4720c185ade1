// The store's contract over both backends from one table of cases: the embedded Firebird engine
// and a PostgreSQL server of the test's own, each a real database made from the same message-table
// model. What the worker relies on must hold on both: rows and values as given, the active
// messages, refused rows that leave the batch going, the journal mark committed or lost with its
// rows and call rows, open calls read back, and a database that goes away and comes back.
#include "store_backends.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "common/hex_string.h"
#include "store/message_store.h"
#include "support/require_postgres.h"

namespace tracer {
namespace {

using calls::CallRow;
using testing::Backend;
using testing::Rows;
using testing::TypedRecord;

// 2025-12-09 12:00:00.000 as a day number, and one millisecond.
constexpr double kNoon = 46000.5;
constexpr double kMs = 1.0 / 86'400'000;

class StoreBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      TRACER_REQUIRE_POSTGRES();
    }
    backend_ = testing::MakeStoreBackend(GetParam());
    using namespace schema;
    backend_->MakeDatabase({{"IAM",
                             CatalogueKind::SS7,
                             "Messages.ini",
                             {{"CalledPartyNumber__Digits", ColumnType::VarChar, 8, "P.ini"},
                              {"Note", ColumnType::VarChar, 300, "P.ini"}}},
                            {"REL", CatalogueKind::SS7, "Messages.ini", {}}});
    Open("IAM,REL,");
  }
  // A new store of the database with these active messages, connected as the worker does it.
  void Open(const std::string& active) {
    if (store_) store_->Done();
    store_ = backend_->MakeStore(active, true);
    ASSERT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened);
    ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
    controller_ = store_->GetControllerID(testing::kTestMac, testing::kTestServerAddress);
    ASSERT_GT(controller_, 0);
    ASSERT_EQ(store_->Connect(controller_, 0), 0);
  }
  void TearDown() override {
    if (store_) store_->Done();
  }
  // An IAM record of this controller at noon.
  TypedRecord Iam(int cic) {
    TypedRecord r("IAM");
    r.Int("ControllerID", controller_).Time("LocalTime", kNoon).Int("CIC", cic);
    return r;
  }
  Rows Query(const std::string& sql) { return backend_->Query(sql); }
  std::string Count(const std::string& table) {
    return Query("SELECT COUNT(*) FROM " + table).at(0).at(0);
  }

  std::unique_ptr<testing::StoreBackend> backend_;
  std::unique_ptr<MessageStore> store_;
  int controller_ = 0;
};

TEST_P(StoreBackendTest, ValuesAreStoredAsGiven) {
  const std::string long_note(300, 'n');
  struct Case {
    const char* what;
    std::function<void(TypedRecord&)> lines;
    const char* column;  // the column read back (LocalTime as its text)
    std::string stored;
  };
  const Case kCases[] = {
      {"smallint", [](TypedRecord& r) { r.Int("SignalType", -32768); }, "SIGNALTYPE", "-32768"},
      {"integer", [](TypedRecord& r) { r.Int("OPC", 2147483647); }, "OPC", "2147483647"},
      {"bigint", [](TypedRecord& r) { r.Int("CALL_ID", 9'007'199'254'740'993); }, "CALL_ID",
       "9007199254740993"},
      {"integer given as text", [](TypedRecord& r) { r.Text("DPC", "4711"); }, "DPC", "4711"},
      {"text with quotes", [](TypedRecord& r) { r.Text("Note", "it's \"O'Hara\""); }, "NOTE",
       "it's \"O'Hara\""},
      {"text as long as its column", [&](TypedRecord& r) { r.Text("Note", long_note); }, "NOTE",
       long_note},
      {"empty text is NULL", [](TypedRecord& r) { r.Text("Note", ""); }, "NOTE", "<null>"},
      {"blank text is NULL", [](TypedRecord& r) { r.Text("Note", " \t "); }, "NOTE", "<null>"},
      {"blank text in an integer column is NULL", [](TypedRecord& r) { r.Text("DPC", "  "); },
       "DPC", "<null>"},
      {"text kept with its blanks", [](TypedRecord& r) { r.Text("Note", " a b "); }, "NOTE",
       " a b "},
      {"name over 30 characters, made a column name",
       [](TypedRecord& r) { r.Text("CalledPartyNumber__Digits", "12345678"); },
       "CALLEDPARTYNUMBER__DIGITS", "12345678"},
      {"line without a column is left out", [](TypedRecord& r) { r.Text("NoSuchColumn", "x"); },
       "NOTE", "<null>"},
      {"LocalTime to the millisecond",
       [](TypedRecord& r) { r.Time("LocalTime", kNoon + 45'296'789 * kMs); }, "LOCALTIME",
       "2025-12-10 00:34:56.7890"},
      {"LocalTime below the millisecond rounds",
       [](TypedRecord& r) { r.Time("LocalTime", kNoon + 1.6 * kMs); }, "LOCALTIME",
       "2025-12-09 12:00:00.0020"},
      {"LocalTime as a day number text", [](TypedRecord& r) { r.Text("LocalTime", "47849.25"); },
       "LOCALTIME", "2031-01-01 06:00:00.0000"},
  };
  int cic = 0;
  for (const Case& c : kCases) {
    TypedRecord r("IAM");
    r.Int("ControllerID", controller_).Int("CIC", ++cic);
    c.lines(r);
    if (std::string_view(c.column) != "LOCALTIME") r.Time("LocalTime", kNoon);
    ASSERT_EQ(store_->Add(r.View()), StoreResult::Ok) << c.what;
  }
  ASSERT_EQ(store_->Commit({"k", "J", 1}), StoreResult::Ok);
  cic = 0;
  for (const Case& c : kCases) {
    const std::string column = backend_->Column(c.column);
    // Text between brackets, so that its blanks show (the Firebird reader trims).
    const bool note = std::string_view(c.column) == "NOTE";
    const std::string shown = std::string_view(c.column) == "LOCALTIME" ? backend_->TimeText(column)
                              : note ? "'[' || " + column + " || ']'"
                                     : column;
    const std::string stored = note && c.stored != "<null>" ? "[" + c.stored + "]" : c.stored;
    EXPECT_EQ(Query("SELECT " + shown + " FROM TBMES_IAM WHERE CIC = " + std::to_string(++cic)),
              (Rows{{stored}}))
        << c.what;
  }
  EXPECT_EQ(Count("TBMES_IAM"), std::to_string(std::size(kCases)));
  EXPECT_EQ(Count("TBMES_REL"), "0");
}

TEST_P(StoreBackendTest, PayloadOctetsAreStoredAsReceived) {
  std::vector<uint8_t> every(256);
  for (int i = 0; i < 256; ++i) every[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
  // Longer than one Firebird blob segment (65535 octets).
  std::vector<uint8_t> long_frame(70000);
  for (size_t i = 0; i < long_frame.size(); ++i) long_frame[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> short_frame{0x01, 0x00, 0x98};
  const std::vector<uint8_t> empty;
  const std::vector<uint8_t>* frames[] = {&every, &short_frame, &long_frame, &empty};
  for (int cic = 0; cic < 4; ++cic) {
    TypedRecord r = Iam(cic);
    r.Bytes("RAWFRAME", HexText(*frames[cic], false));
    ASSERT_EQ(store_->Add(r.View()), StoreResult::Ok);
  }
  ASSERT_EQ(store_->Commit({"k", "J", 1}), StoreResult::Ok);
  for (int cic = 0; cic < 4; ++cic)
    EXPECT_TRUE(backend_->BytesAre("TBMES_IAM", "CIC = " + std::to_string(cic), *frames[cic]))
        << cic;
  // A different octet is told apart (the comparison can fail).
  EXPECT_FALSE(backend_->BytesAre("TBMES_IAM", "CIC = 1", std::vector<uint8_t>{0x01, 0x00, 0x99}));
}

TEST_P(StoreBackendTest, ActiveMessagesDecideWhatIsStored) {
  struct Case {
    const char* active;  // the setting with its appended comma
    const char* table;
    bool expected;
  } cases[] = {
      {",", "IAM", false},         {"IAM,ACM,", "IAM", true},  {"IAM,ACM,", "REL", false},
      {"IAM,ACM,", "AM", true},    {"IAM,ACM,", "", false},    {"IAM,ACM,", " \t", false},
      {"iam, acm,", "IAM", false}, {"iam, acm,", "iam", true}, {"iam, acm,", "acm", true},
  };
  for (const Case& c : cases) {
    auto store = backend_->MakeStore(c.active, false);
    EXPECT_EQ(store->IsActive(c.table), c.expected) << c.active << " / " << c.table;
    store->Done();
  }
}

// A row whose values do not fit is refused alone; the rows before and after it are committed.
// Firebird refuses it when the engine refuses its INSERT in the open transaction; PostgreSQL when
// the row is converted for COPY, before anything is sent.
TEST_P(StoreBackendTest, ARowThatDoesNotFitIsRefusedAndTheBatchGoesOn) {
  struct Case {
    const char* what;
    const char* table;
    std::function<void(TypedRecord&)> lines;
    bool at_noon;  // LocalTime of noon added after the lines
  };
  const auto none = [](TypedRecord&) {};
  const Case kCases[] = {
      {"smallint out of range", "IAM", [](TypedRecord& r) { r.Int("SignalType", 40000); }, true},
      {"text in an integer column", "IAM", [](TypedRecord& r) { r.Text("OPC", "12a"); }, true},
      {"text longer than its column", "IAM",
       [](TypedRecord& r) { r.Text("CalledPartyNumber__Digits", "123456789"); }, true},
      {"bytes that are not hexadecimal", "IAM", [](TypedRecord& r) { r.Bytes("RAWFRAME", "C5Z0"); },
       true},
      {"a date past the year 9999", "IAM", [](TypedRecord& r) { r.Time("LocalTime", 3e6); }, false},
      {"no LocalTime", "IAM", none, false},
      {"no such table", "XYZ", none, true},
  };
  ASSERT_EQ(store_->Add(Iam(1).View()), StoreResult::Ok);
  int cic = 100;
  for (const Case& c : kCases) {
    TypedRecord r(c.table);
    r.Int("ControllerID", controller_).Int("CIC", ++cic);
    c.lines(r);
    if (c.at_noon) r.Time("LocalTime", kNoon);
    EXPECT_EQ(store_->Add(r.View()), StoreResult::Refused) << c.what;
  }
  ASSERT_EQ(store_->Add(Iam(2).View()), StoreResult::Ok);
  ASSERT_EQ(store_->Commit({"k", "J", 1}), StoreResult::Ok);
  EXPECT_EQ(Query("SELECT CIC FROM TBMES_IAM ORDER BY CIC"), (Rows{{"1"}, {"2"}}));
}

CallRow IsupCall(int64_t id, int32_t controller) {
  CallRow r;
  r.callId = id;
  r.controllerId = controller;
  r.protocol = calls::Protocol::Isup;
  r.networkIndicator = 2;
  r.opc = 1001;
  r.dpc = 2002;
  r.cic = 17;
  r.channel = 1;
  r.callingNumber = "4930123";
  r.calledNumber = "4940987";
  r.seized = kNoon;
  r.messages = 1;
  r.callingDirection = 0;
  return r;
}

CallRow Q931Call(int64_t id, int32_t controller) {
  CallRow r;
  r.callId = id;
  r.controllerId = controller;
  r.protocol = calls::Protocol::Q931;
  r.channel = 16;
  r.callReference = 5;
  r.calledNumber = std::string(40, '9');
  r.seized = kNoon + 5 * kMs;
  r.alerted = kNoon + 1234 * kMs;
  r.answered = kNoon + 2000 * kMs;
  r.released = kNoon + 90'001 * kMs;
  r.releaseCause = 16;
  r.releaseLocation = 1;
  r.releasedBy = calls::ReleasedBy::Called;
  r.outcome = calls::Outcome::Answered;
  r.messages = 6;
  r.callingDirection = 1;
  r.bChannel = 7;
  return r;
}

TEST_P(StoreBackendTest, CallRowsGoInTheMessagesBatchAndComeBackWithEveryFact) {
  EXPECT_TRUE(store_->KeepsCalls());
  TypedRecord with_call = Iam(17);
  with_call.Int("CALL_ID", 1);
  ASSERT_EQ(store_->Add(with_call.View()), StoreResult::Ok);
  ASSERT_EQ(store_->Add(Iam(18).View()), StoreResult::Ok);
  CallRow isup = IsupCall(1, controller_);
  ASSERT_EQ(store_->AddCall(isup, true), StoreResult::Ok);
  // A later change of a call that has its row, in the same batch, updates the row.
  isup.alerted = kNoon + 700 * kMs;
  isup.messages = 2;
  ASSERT_EQ(store_->AddCall(isup, false), StoreResult::Ok);
  ASSERT_EQ(store_->AddCall(Q931Call(2, controller_), true), StoreResult::Ok);
  CallRow ended = IsupCall(9, controller_);
  ended.cic = 20;
  ended.ended = kNoon + 10 * kMs;
  ended.outcome = calls::Outcome::Reset;
  ASSERT_EQ(store_->AddCall(ended, false), StoreResult::Ok) << "a row updated or inserted";
  EXPECT_EQ(Count("TBCALLS"), "0") << "nothing is seen before the commit";
  ASSERT_EQ(store_->Commit({"host|1|x", "journal", 4}), StoreResult::Ok);

  EXPECT_EQ(Query("SELECT CIC, CALL_ID FROM TBMES_IAM ORDER BY CIC"),
            (Rows{{"17", "1"}, {"18", "<null>"}}));
  auto t = [&](const char* column) { return backend_->TimeText(column); };
  const std::string c = std::to_string(controller_);
  EXPECT_EQ(Query("SELECT CALL_ID, CONTROLLER_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, "
                  "CHANNEL, CALLREFERENCE, CALLINGNUMBER, CHAR_LENGTH(CALLEDNUMBER), " +
                  t("SEIZED") + ", " + t("ALERTED") + ", " + t("ANSWERED") + ", " + t("RELEASED") +
                  ", " + t("ENDED") +
                  ", RELEASECAUSE, RELEASELOCATION, RELEASEDBY, OUTCOME, MESSAGES, "
                  "CALLINGDIRECTION, BCHANNEL FROM TBCALLS ORDER BY CALL_ID"),
            (Rows{{"1",
                   c,
                   "ISUP",
                   "2",
                   "1001",
                   "2002",
                   "17",
                   "1",
                   "<null>",
                   "4930123",
                   "7",
                   "2025-12-09 12:00:00.0000",
                   "2025-12-09 12:00:00.7000",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "OPEN",
                   "2",
                   "0",
                   "<null>"},
                  {"2",
                   c,
                   "Q931",
                   "<null>",
                   "<null>",
                   "<null>",
                   "<null>",
                   "16",
                   "5",
                   "<null>",
                   "40",
                   "2025-12-09 12:00:00.0050",
                   "2025-12-09 12:00:01.2340",
                   "2025-12-09 12:00:02.0000",
                   "2025-12-09 12:01:30.0010",
                   "<null>",
                   "16",
                   "1",
                   "CALLED",
                   "ANSWERED",
                   "6",
                   "1",
                   "7"},
                  {"9",      c,         "ISUP",   "2",
                   "1001",   "2002",    "20",     "1",
                   "<null>", "4930123", "7",      "2025-12-09 12:00:00.0000",
                   "<null>", "<null>",  "<null>", "2025-12-09 12:00:00.0100",
                   "<null>", "<null>",  "<null>", "RESET",
                   "1",      "0",       "<null>"}}));

  // The next batch updates a committed call in place.
  isup.answered = kNoon + 900 * kMs;
  isup.outcome = calls::Outcome::Answered;
  isup.messages = 3;
  ASSERT_EQ(store_->AddCall(isup, false), StoreResult::Ok);
  ASSERT_EQ(store_->Commit({"host|1|x", "journal", 5}), StoreResult::Ok);
  EXPECT_EQ(Query("SELECT OUTCOME, MESSAGES, " + t("ANSWERED") + " FROM TBCALLS WHERE CALL_ID = 1"),
            (Rows{{"ANSWERED", "3", "2025-12-09 12:00:00.9000"}}));
  EXPECT_EQ(Count("TBCALLS"), "3");

  // Read back: the calls not ended (released but not ended is still open), equal to what was
  // written; the ended one stays out, and the counter goes on from the largest CALL_ID.
  std::vector<CallRow> open;
  int64_t last = 0;
  ASSERT_EQ(store_->ReadOpenCalls(kNoon - 1, open, last), StoreResult::Ok);
  EXPECT_EQ(last, 9);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0], isup);
  EXPECT_EQ(open[1], Q931Call(2, controller_));
  // Only calls active at or after `since` come back: the ISUP call's last time is 12:00:00.900.
  ASSERT_EQ(store_->ReadOpenCalls(kNoon + 901 * kMs, open, last), StoreResult::Ok);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].callId, 2);
}

// The journal mark commits with its rows and call rows or not at all: a batch lost with the
// database leaves neither rows nor mark (the mark stays where the last commit put it); the store
// says Unreachable while the database is away, and stores the same rows again once it is back.
TEST_P(StoreBackendTest, AMarkIsCommittedWithItsRowsOrNotAtAll) {
  JournalMark mark;
  EXPECT_EQ(store_->ReadMark("host|1|x", mark), MarkResult::None);
  ASSERT_EQ(store_->Add(Iam(1).View()), StoreResult::Ok);
  ASSERT_EQ(store_->Commit({"host|1|x", "J1", 10}), StoreResult::Ok);

  auto add_batch = [&] {
    for (int cic : {2, 3}) {
      TypedRecord r = Iam(cic);
      r.Int("CALL_ID", 5);
      ASSERT_EQ(store_->Add(r.View()), StoreResult::Ok);
    }
    ASSERT_EQ(store_->AddCall(IsupCall(5, controller_), true), StoreResult::Ok);
  };
  add_batch();
  backend_->GoAway(*store_);
  EXPECT_EQ(store_->Commit({"host|1|x", "J1", 12}), StoreResult::Unavailable);
  EXPECT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Unreachable);
  EXPECT_FALSE(store_->Available());
  EXPECT_EQ(store_->ReadMark("host|1|x", mark), MarkResult::Unavailable);
  backend_->ComeBack();
  EXPECT_EQ(Query("SELECT COUNT(*), MAX(CIC) FROM TBMES_IAM"), (Rows{{"1", "1"}}));
  EXPECT_EQ(Count("TBCALLS"), "0");
  ASSERT_EQ(store_->ReconnectIfNeeded(), ConnectionCheck::Reopened);
  ASSERT_EQ(store_->ReadMark("host|1|x", mark), MarkResult::Found);
  EXPECT_EQ(mark.journal_id, "J1");
  EXPECT_EQ(mark.position, 10u);
  std::vector<CallRow> open;
  int64_t last = -1;
  ASSERT_EQ(store_->ReadOpenCalls(0, open, last), StoreResult::Ok);
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(last, 0);

  // The worker registers again and adds the same rows: stored once.
  ASSERT_EQ(store_->GetControllerID(testing::kTestMac, testing::kTestServerAddress), controller_);
  ASSERT_EQ(store_->Connect(controller_, 1), 0);
  add_batch();
  ASSERT_EQ(store_->Commit({"host|1|x", "J1", 12}), StoreResult::Ok);
  EXPECT_EQ(Query("SELECT CIC, CALL_ID FROM TBMES_IAM ORDER BY CIC"),
            (Rows{{"1", "<null>"}, {"2", "5"}, {"3", "5"}}));
  EXPECT_EQ(Count("TBCALLS"), "1");
  ASSERT_EQ(store_->ReadMark("host|1|x", mark), MarkResult::Found);
  EXPECT_EQ(mark.position, 12u);
  EXPECT_EQ(store_->ReadMark("host|2|x", mark), MarkResult::None);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreBackendTest,
                         ::testing::Values(Backend::Firebird, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace tracer
