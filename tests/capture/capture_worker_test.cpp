// The capture worker against a real embedded database made by tracer-schema: registration by
// start information, rows per message table, the queue's order, pause and drain, and the
// re-registration after the database connection was reopened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "../support/child_process.h"
#include "../support/shipped_decoder.h"
#include "capture/capture.h"
#include "common/hex_string.h"
#include "log/write_log.h"
#include "metrics/metrics.h"
#include "platform/settings.h"
#include "store/firebird_store.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::LogCapture;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;

std::vector<uint8_t> Bytes(const std::string& hex) {
  THexString h(true);
  h.SetText(hex);
  return {h.Data.begin(), h.Data.end()};
}

// The real ISUP call of the test data, by message name.
std::map<std::string, std::vector<uint8_t>> SampleCall() {
  std::map<std::string, std::vector<uint8_t>> frames;
  std::ifstream in(TRACER_TESTDATA_DIR "/isup-call-m2ua.hex");
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      name = line.substr(2);
    } else if (!line.empty() && line[0] != '#' && !name.empty()) {
      frames[name] = Bytes(line);
    }
  }
  return frames;
}

// Start information: version 1.2 build 42, application "hello".
const std::vector<uint8_t> kStartInfo =
    Bytes("05 00 00 00 00 00 00 00 00 01 00 02 00 2A 00 05 68 65 6C 6C 6F");
// A Q.931 SETUP on an ISDN D-channel (type 1): call reference 5 from the originating side.
const std::vector<uint8_t> kSetup = Bytes(
    "01 01 10 00 00 00 02 07 00 08 02 00 05 05 04 03 80 90 A3 18 03 A9 83 81 6C 06 21 83 35 35 35 "
    "31 "
    "70 05 81 34 33 32 31");

// The shipped catalogues, loaded once and shared by every worker of the program.
std::shared_ptr<const decode::FrameDecoder> Decoder() {
  return testing::ShippedDecoder();
}

class CaptureWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.file("trace.fdb");
    ChildProcess schema(
        TRACER_DIST_DIR "/tracer-schema",
        {"create", db_, "--controller", "000000000000", "127.0.0.1", "loopback capture"});
    ASSERT_EQ(schema.Wait(120s), 0);
    settings_.DBFile = db_;
    settings_.JournalDir = dir_.file("journal");
    settings_.RemoteAddr = "127.0.0.1";
    settings_.RecoveryMode = 1;
    settings_.Protocol = 1;
    settings_.ActiveMessages = "IAM,ACM,ANM,REL,RLC,CPG,Q931_SETUP,";
  }
  void TearDown() override { SetLogConfig({}); }

  // A worker on settings_, with the log and the store set up from them as the service does.
  TCapture Start() {
    SetLogConfig({.instance = settings_.InstanceNumber, .level = settings_.Protocol});
    return TCapture(Decoder(), CaptureSettings::From(settings_), metrics_,
                    MakeFirebirdStore(StoreConfigFrom(settings_, &metrics_)));
  }

  static void Add(TCapture& capture, const std::vector<uint8_t>& frame) {
    capture.AddFrame(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  // Waits until every frame is committed (or the time is up), then ends the worker.
  static void Finish(TCapture& capture) {
    testing::WaitUntil([&] { return capture.QueueCount() == 0; }, 30s);
    capture.Terminate();
    capture.WaitFor();
  }
  int Count(const std::string& table) {
    return std::stoi(QueryRows(db_, "SELECT COUNT(*) FROM TBMES_" + table)[0][0]);
  }

  LogCapture log_;
  TempDir dir_{"capture_worker"};
  std::string db_;
  Settings settings_;
  metrics::Registry metrics_;
};

TEST_F(CaptureWorkerTest, RegistersAndStoresOneRowPerActiveMessage) {
  const auto call = SampleCall();
  {
    TCapture capture = Start();
    int infos = 0;
    capture.OnControllerInfo = [&](TCapture& sender) {
      ++infos;
      EXPECT_EQ(&sender, &capture);
    };
    Add(capture, call.at("IAM"));  // before the registration: nothing is built
    Add(capture, kStartInfo);
    for (const char* name : {"IAM", "ACM", "CPG progress", "CPG alerting", "REL", "RLC"})
      Add(capture, call.at(name));
    Add(capture, kSetup);
    Finish(capture);
    // Registered once, by the start information (the connection it opened needs no second one).
    EXPECT_EQ(infos, 1);
    EXPECT_TRUE(capture.DBConnected());
    EXPECT_EQ(capture.ControllerText(), "hello 1.2 build 42");
    const Rows controller =
        QueryRows(db_, "SELECT CONNECTED, LAST_RECOVERY_MODE FROM TBCONTROLLERS");
    EXPECT_EQ(controller, (Rows{{"1", "1"}}));
  }
  // Freeing the worker unregisters the controller.
  EXPECT_EQ(QueryRows(db_, "SELECT CONNECTED FROM TBCONTROLLERS"), (Rows{{"0"}}));

  EXPECT_EQ(log_.Count("Controller Info: APP=hello 1.2 build 42, MAC=000000000000"), 1);
  EXPECT_EQ(log_.Count("Controller Connect Info: ControllerID=1, DBConnected=1"), 1);
  EXPECT_EQ(log_.Count("Reconnected"), 0);
  // Protocol=1: one line per commit, none per row.
  EXPECT_EQ(log_.Count("DBStoreMessage::"), 0);
  EXPECT_GE(log_.Count("DBCommit:: "), 1);
  EXPECT_EQ(Count("IAM"), 1) << "the IAM before the registration built nothing";
  EXPECT_EQ(Count("ACM"), 1);
  EXPECT_EQ(Count("CPG"), 2);
  EXPECT_EQ(Count("REL"), 1);
  EXPECT_EQ(Count("RLC"), 1);
  EXPECT_EQ(Count("ANM"), 0);

  const Rows iam = QueryRows(
      db_,
      "SELECT CONTROLLERID, SIGNALTYPE, SYSTEMTYPE, MILLISECONDS, DIRECTION, CHANNEL, OPC, DPC, "
      "CIC, CALLEDPARTYNUMBER__DIGITS, CALLINGPARTYNUMBER__DIGITS FROM TBMES_IAM");
  EXPECT_EQ(
      iam,
      (Rows{{"1", "1", "1", "0", "0", "3", "1024", "0", "169", "62815830528F", "89628422649"}}));
  const Rows rel = QueryRows(
      db_,
      "SELECT MILLISECONDS, CAUSEINDICATORS__CAUSEVALUE, CAUSEINDICATORS__LOCATION FROM TBMES_REL");
  EXPECT_EQ(rel, (Rows{{"4000", "16", "0"}}));
  // LocalTime is the receive time of the frame, stored as a timestamp of today.
  const Rows when =
      QueryRows(db_, "SELECT CAST(\"LOCALTIME\" AS DATE) - CURRENT_DATE FROM TBMES_ACM");
  EXPECT_EQ(when, (Rows{{"0"}}));
}

TEST_F(CaptureWorkerTest, NetworkIndicatorAndUnknownParametersAreStored) {
  // The sample call's IAM (SIO C5: reserved national network) carries parameter 0xFE, which
  // the catalogue does not know; its REL here with national parameter 0xF4 in an optional part;
  // a SETUP with element 0x7B, which the ISDN catalogue does not know.
  const auto rel = Bytes(
      "01 00 A0 0F 00 00 01 03 00 C5 00 00 00 01 A9 00 0C 02 04 02 80 90 F4 05 01 02 03 04 05 00");
  const auto setup = Bytes("01 01 10 00 00 00 02 07 00 08 02 00 05 05 04 03 80 90 A3 7B 02 AA BB");
  {
    TCapture capture = Start();
    Add(capture, kStartInfo);
    Add(capture, SampleCall().at("IAM"));
    Add(capture, rel);
    Add(capture, setup);
    Finish(capture);
  }
  EXPECT_EQ(QueryRows(db_, "SELECT NETWORKINDICATOR, UNKNOWNPARAMETERS FROM TBMES_IAM"),
            (Rows{{"3", "254:00"}}));
  EXPECT_EQ(
      QueryRows(
          db_,
          "SELECT NETWORKINDICATOR, CAUSEINDICATORS__CAUSEVALUE, UNKNOWNPARAMETERS FROM TBMES_REL"),
      (Rows{{"3", "16", "244:0102030405"}}));
  EXPECT_EQ(QueryRows(db_, "SELECT UNKNOWNPARAMETERS FROM TBMES_Q931_SETUP"), (Rows{{"123:AABB"}}));
}

TEST_F(CaptureWorkerTest, InactiveTablesAreNotStored) {
  settings_.ActiveMessages = "ACM,";
  const auto call = SampleCall();
  TCapture capture = Start();
  Add(capture, kStartInfo);
  Add(capture, call.at("IAM"));
  Add(capture, call.at("ACM"));
  Finish(capture);
  EXPECT_EQ(Count("IAM"), 0);
  EXPECT_EQ(Count("ACM"), 1) << ::testing::PrintToString(log_.Lines());
}

TEST_F(CaptureWorkerTest, InvalidStartInformationKeepsTheRegistration) {
  TCapture capture = Start();
  Add(capture, kStartInfo);
  Add(capture, Bytes("05 00 00 00 00 00 00 00 00 01 00 02 00"));  // four bytes of payload
  Finish(capture);
  EXPECT_EQ(log_.Count("Controller Info: INVALID!"), 1);
  EXPECT_TRUE(capture.DBConnected());
  EXPECT_EQ(capture.ControllerID(), 1);
}

// The database attaches and registers, but every row fails with an error that is not the row's
// fault (a full disk, here a trigger that raises): each failure drops the batch and the worker
// waits with growing back-off before it attaches again, instead of cycling at once and filling
// the log. Once storing works, the frame is one row.
TEST_F(CaptureWorkerTest, StoringThatKeepsFailingBacksOffAndLogsEachChangeOnce) {
  testing::Execute(db_, "CREATE EXCEPTION E_DISK_FULL 'no room left on the database disk'");
  testing::Execute(db_,
                   "CREATE TRIGGER T_FULL FOR TBMES_IAM BEFORE INSERT AS BEGIN "
                   "EXCEPTION E_DISK_FULL; END");
  const auto call = SampleCall();
  TCapture capture = Start();
  Add(capture, kStartInfo);
  Add(capture, call.at("IAM"));
  ASSERT_TRUE(testing::WaitUntil([&] { return log_.Count("Database unavailable: ") >= 1; }, 30s));
  log_.Clear();
  std::this_thread::sleep_for(4s);
  const std::vector<std::string> lines = log_.Lines();
  EXPECT_LT(lines.size(), 80u) << "4 s of failures";
  // Back-off of 1 s, then 2 s, ...: at most three more attempts in 4 s, each one change each way.
  const int unavailable = log_.Count("Database unavailable: ");
  EXPECT_LE(unavailable, 3) << ::testing::PrintToString(lines);
  EXPECT_GE(unavailable, 1) << ::testing::PrintToString(lines);
  EXPECT_LE(std::abs(log_.Count("Database available: ") - unavailable), 1);
  EXPECT_EQ(Count("IAM"), 0);

  testing::Execute(db_, "DROP TRIGGER T_FULL");
  Finish(capture);
  EXPECT_EQ(Count("IAM"), 1);
}

// A capture server the database does not know yet: its frames wait in the journal, and the
// registration is retried until the controller is entered; then they are stored.
TEST_F(CaptureWorkerTest, FramesOfAnUnknownControllerWaitUntilItIsKnown) {
  testing::Execute(db_, "UPDATE TBCONTROLLERS SET MAC = 'AABBCCDDEEFF'");
  const auto call = SampleCall();
  TCapture capture = Start();
  Add(capture, kStartInfo);
  Add(capture, call.at("IAM"));
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return log_.Count("Controller Connect Info: ControllerID=-1, DBConnected=0") >= 1; },
      30s));
  EXPECT_FALSE(capture.DBConnected());
  EXPECT_FALSE(capture.DatabaseAvailable());
  EXPECT_EQ(capture.QueueCount(), 2u);
  EXPECT_EQ(Count("IAM"), 0);
  EXPECT_EQ(log_.Count("Database unavailable: the controller cannot be registered"), 1);
  testing::Execute(db_, "UPDATE TBCONTROLLERS SET MAC = '000000000000'");
  Finish(capture);
  EXPECT_TRUE(capture.DBConnected());
  EXPECT_EQ(Count("IAM"), 1);
}

// A quiet link: one frame, then nothing. Its row is committed within CommitMs + 100 ms.
TEST_F(CaptureWorkerTest, ALoneFrameIsARowWithinCommitMs) {
  settings_.CommitMs = 500;
  const auto call = SampleCall();
  TCapture capture = Start();
  Add(capture, kStartInfo);
  ASSERT_TRUE(testing::WaitUntil([&] { return capture.DBConnected(); }, 30s));
  Add(capture, call.at("ACM"));
  const auto added = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(added + std::chrono::milliseconds(settings_.CommitMs + 100));
  EXPECT_EQ(Count("ACM"), 1);
  Finish(capture);
}

TEST_F(CaptureWorkerTest, ShortFramesAreIgnoredAndAHeaderAloneIsProcessed) {
  settings_.Protocol = 3;
  TCapture capture = Start();
  Add(capture, kStartInfo);
  const std::vector<uint8_t> eight = Bytes("01 00 00 00 00 00 01 00");
  Add(capture, eight);
  Add(capture, Bytes("01 00 00 00 00 00 01 00 00"));
  Finish(capture);
  // The 9-byte frame became a record (its MSG lines show it) with the decode-error lines.
  EXPECT_EQ(log_.Count("MSG: "), 1);
  EXPECT_EQ(log_.Count("SignalType=1"), 1);
  EXPECT_EQ(log_.Count("Descr=Decode Error"), 1);
}

TEST_F(CaptureWorkerTest, ReopenedConnectionRegistersTheControllerAgainBeforeTheNextRow) {
  settings_.DBTime = 300;  // the store closes the idle connection after 300 ms
  const auto call = SampleCall();
  TCapture capture = Start();
  Add(capture, kStartInfo);
  Add(capture, call.at("IAM"));
  ASSERT_TRUE(testing::WaitUntil([&] { return Count("IAM") == 1; }, 10s));
  std::this_thread::sleep_for(1s);  // idle: the connection closes
  log_.Clear();
  Add(capture, call.at("ACM"));
  Finish(capture);
  EXPECT_EQ(Count("ACM"), 1);
  const auto lines = log_.Lines();
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_GE(at("Database connection opened again: the controller is registered again"), 0);
  ASSERT_GE(at("Controller Connect Info: ControllerID=1, DBConnected=1"), 0);
  ASSERT_GE(at("DBCommit:: 1 row(s)"), 0);
  EXPECT_LT(at("Controller Connect Info"), at("DBCommit:: 1 row(s)"));
}

// The calls of the sample ISUP call (its CPG not stored) and the Q.931 SETUP: every column of
// TBCALLS, the call's times as the receive times of its messages, every message row's CALL_ID.
class CaptureCallsTest : public CaptureWorkerTest {
 protected:
  void SetUp() override {
    CaptureWorkerTest::SetUp();
    settings_.ActiveMessages = "IAM,ACM,ANM,REL,RLC,Q931_SETUP,";
    // Over two connections: a call's row (on the first) and its messages' CALL_IDs (on either)
    // are committed as one, and a batch lost on either goes on both.
    settings_.StoreConnections = 2;
  }
  Rows Calls() {
    return QueryRows(
        db_,
        "SELECT CALL_ID, CONTROLLER_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, "
        "CHANNEL, CALLREFERENCE, CALLINGNUMBER, CALLEDNUMBER, IIF(SEIZED IS NULL, 1, 0), "
        "IIF(ALERTED IS NULL, 1, 0), IIF(ANSWERED IS NULL, 1, 0), "
        "IIF(RELEASED IS NULL, 1, 0), IIF(ENDED IS NULL, 1, 0), "
        "RELEASECAUSE, RELEASELOCATION, RELEASEDBY, OUTCOME, MESSAGES, "
        "CALLINGDIRECTION, BCHANNEL FROM TBCALLS ORDER BY CALL_ID");
  }
  // The ISUP call ended by the calling side before an answer, with `messages` stored.
  static std::vector<std::string> IsupCall(const std::string& messages) {
    return {"1",      "1",           "ISUP",        "3",         "1024",   "0", "169",   "3",
            "<null>", "89628422649", "62815830528", "0",         "0",      "1", "0",     "0",
            "16",     "0",           "CALLING",     "CANCELLED", messages, "0", "<null>"};
  }
  static std::vector<std::string> Q931Call(const std::string& id) {
    // The SETUP's frame: Channel 7, Direction 1; its channel identification: B-channel 1.
    return {id,       "1",      "Q931",   "<null>", "<null>", "<null>", "<null>", "7",
            "5",      "5551",   "4321",   "0",      "1",      "1",      "1",      "1",
            "<null>", "<null>", "<null>", "OPEN",   "1",      "1",      "1"};
  }
  // Each stored message row's CALL_ID, and whether the call's times are its messages' times.
  void ExpectMessageRows() {
    for (const char* table : {"IAM", "ACM", "REL", "RLC"})
      EXPECT_EQ(QueryRows(db_, std::string("SELECT CALL_ID FROM TBMES_") + table), (Rows{{"1"}}))
          << table;
    EXPECT_EQ(QueryRows(db_, "SELECT CALL_ID FROM TBMES_Q931_SETUP"), (Rows{{"2"}}));
    EXPECT_EQ(QueryRows(db_,
                        "SELECT COUNT(*) FROM TBCALLS C JOIN TBMES_IAM I ON I.CALL_ID = C.CALL_ID "
                        "JOIN TBMES_ACM A ON A.CALL_ID = C.CALL_ID JOIN TBMES_REL R ON R.CALL_ID "
                        "= C.CALL_ID JOIN TBMES_RLC E ON E.CALL_ID = C.CALL_ID WHERE C.SEIZED = "
                        "I.\"LOCALTIME\" AND C.ALERTED = A.\"LOCALTIME\" AND C.RELEASED = "
                        "R.\"LOCALTIME\" AND C.ENDED = E.\"LOCALTIME\""),
              (Rows{{"1"}}));
  }
  uint64_t CallsEnded() {
    const metrics::Snapshot s = metrics_.Read();
    uint64_t n = 0;
    for (const auto& by_outcome : s.calls_ended)
      for (uint64_t v : by_outcome) n += v;
    return n;
  }
  // The route KPIs counted: "protocol route seizures answered network-effective delays".
  std::vector<std::string> RoutesCounted() {
    std::vector<std::string> routes;
    for (const metrics::RouteSnapshot& r : metrics_.Read().routes)
      routes.push_back(r.protocol + " " + r.route + " " + std::to_string(r.seizures) + " " +
                       std::to_string(r.answered) + " " + std::to_string(r.network_effective) +
                       " " + std::to_string(r.pdd_count));
    return routes;
  }
  // The ISUP call, cancelled after its ACM, once; the open Q.931 call not yet.
  static std::vector<std::string> IsupRoute() { return {"ISUP 3:1024>0 1 0 0 1"}; }
};

TEST_F(CaptureCallsTest, MessagesJoinTheirCallsInTheirOwnRows) {
  const auto call = SampleCall();
  {
    TCapture capture = Start();
    Add(capture, kStartInfo);
    for (const char* name : {"IAM", "ACM", "CPG progress", "CPG alerting", "REL", "RLC"})
      Add(capture, call.at(name));
    Add(capture, kSetup);
    Finish(capture);
  }
  EXPECT_EQ(Calls(), (Rows{IsupCall("4"), Q931Call("2")}))
      << "MESSAGES counts the stored rows only (CPG is not active)";
  ExpectMessageRows();
  const metrics::Snapshot s = metrics_.Read();
  EXPECT_EQ(s.calls_ended[0][5], 1u) << "ISUP CANCELLED";
  EXPECT_EQ(CallsEnded(), 1u);
  EXPECT_EQ(RoutesCounted(), IsupRoute());
  EXPECT_EQ(s.calls_open[1], 1u) << "the SETUP's call is open";
  EXPECT_EQ(s.calls_open[0], 0u);
}

// A call that was open when the service stopped goes on in the same row after the next start,
// and new calls count on after the largest CALL_ID.
TEST_F(CaptureCallsTest, OpenCallGoesOnInItsRowAfterARestart) {
  const auto call = SampleCall();
  {
    TCapture capture = Start();
    Add(capture, kStartInfo);
    Add(capture, call.at("IAM"));
    Add(capture, call.at("ACM"));
    Add(capture, kSetup);
    Finish(capture);
  }
  EXPECT_EQ(QueryRows(db_, "SELECT CALL_ID, OUTCOME, MESSAGES FROM TBCALLS ORDER BY 1"),
            (Rows{{"1", "OPEN", "2"}, {"2", "OPEN", "1"}}));
  {
    TCapture capture = Start();
    Add(capture, kStartInfo);
    Add(capture, call.at("REL"));
    Add(capture, call.at("RLC"));
    Finish(capture);
  }
  EXPECT_EQ(Calls(), (Rows{IsupCall("4"), Q931Call("2")}));
  ExpectMessageRows();
  EXPECT_EQ(CallsEnded(), 1u);
  EXPECT_EQ(RoutesCounted(), IsupRoute());
}

// A batch lost under the worker (the database refuses REL for a while): its frames are read
// again and the calls are taken back from the database, so no message counts twice.
TEST_F(CaptureCallsTest, LostBatchesCountEveryMessageOnce) {
  settings_.CommitRows = 100;
  settings_.CommitMs = 2000;
  testing::Execute(db_, "CREATE EXCEPTION E_NOT_NOW 'not now'");
  testing::Execute(db_,
                   "CREATE TRIGGER T_NOT_NOW FOR TBMES_REL BEFORE INSERT AS BEGIN "
                   "EXCEPTION E_NOT_NOW; END");
  const auto call = SampleCall();
  TCapture capture = Start();
  Add(capture, kStartInfo);
  for (const char* name : {"IAM", "ACM", "REL", "RLC"}) Add(capture, call.at(name));
  Add(capture, kSetup);
  ASSERT_TRUE(testing::WaitUntil([&] { return log_.Count("Database unavailable: ") >= 2; }, 30s));
  testing::Execute(db_, "DROP TRIGGER T_NOT_NOW");
  Finish(capture);
  EXPECT_EQ(Calls(), (Rows{IsupCall("4"), Q931Call("2")}));
  ExpectMessageRows();
  EXPECT_EQ(CallsEnded(), 1u);
  EXPECT_EQ(RoutesCounted(), IsupRoute());
}

}  // namespace
}  // namespace tracer
