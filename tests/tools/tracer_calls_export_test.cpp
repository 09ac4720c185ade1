// tracer-calls export run against a real embedded database, its files read back by tshark: the
// calls named or found by a search, as the same messages (types, CIC, label, digits, cause) at
// the microsecond they were stored, in UTC whatever the host's zone; a call that cannot be
// exported whole is refused with the reason and no file; after retention, a call that straddled
// the cut-off still exports complete.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/retention.h"
#include "store_fixture.h"
#include "support/command_output.h"
#include "support/exported_calls.h"
#include "support/tshark_fields.h"

namespace tracer {
namespace {

using testing::RunCommand;
using testing::TempDir;

// 2026-12-15 00:00:00 UTC.
constexpr int64_t kDayStart = 1797292800;

// "10:05:00.000100" on the fixture's day, as tshark prints the epoch to the microsecond.
std::string Epoch(const std::string& time_of_day, int64_t zone_offset_s = 0) {
  const int64_t seconds = kDayStart + std::stoll(time_of_day.substr(0, 2)) * 3600 +
                          std::stoll(time_of_day.substr(3, 2)) * 60 +
                          std::stoll(time_of_day.substr(6, 2)) - zone_offset_s;
  return std::to_string(seconds) + time_of_day.substr(8);
}

// tshark's rows with the epoch cut to microseconds.
std::vector<std::vector<std::string>> Packets(const std::string& file) {
  testing::TsharkRun run = testing::TsharkFields(file, testing::ExportedFields());
  EXPECT_EQ(run.exit_code, 0) << file;
  for (auto& row : run.rows) row[0] = row[0].substr(0, row[0].find('.') + 7);
  return run.rows;
}

// The fixture's packets whose message type field (ISUP or Q.931) is set, at their times.
std::vector<std::vector<std::string>> Expected(bool isup, bool q931, int64_t zone_offset_s = 0) {
  std::vector<std::vector<std::string>> rows;
  for (const testing::ExportedPacket& p : testing::ExportedPackets()) {
    if (!(isup && !p.fields[3].empty()) && !(q931 && !p.fields[6].empty())) continue;
    rows.push_back({Epoch(p.time, zone_offset_s)});
    rows.back().insert(rows.back().end(), p.fields.begin(), p.fields.end());
  }
  return rows;
}

class TracerCallsExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("tracercallsexport");
    testing::CreateDatabase(Db(), {testing::CallsSql(),
                                   testing::ReadTextFile(std::filesystem::path(TRACER_SOURCE_DIR) /
                                                         "db/callsearch.sql"),
                                   testing::ExportTablesSql(), testing::ExportCallsSql()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!testing::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  }
  static std::string Db() { return dir_->file("calls.fdb"); }
  static testing::CommandRun Calls(const std::string& args, const std::string& zone = "UTC") {
    return RunCommand("TZ=" + zone + " " + std::string(TRACER_DIST_DIR) + "/tracer-calls " + args);
  }

  static TempDir* dir_;
};

TempDir* TracerCallsExportTest::dir_ = nullptr;

TEST_F(TracerCallsExportTest, WritesTheCallsAsTsharkReadsThemBack) {
  // Two calls of both protocols: one pcapng file, every message in time order.
  const std::string both = dir_->file("both.pcapng");
  testing::CommandRun run = Calls("--db " + Db() + " export 8 7 8 -o " + both);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "2 calls, 7 messages written to " + both + "\n");
  EXPECT_EQ(Packets(both), Expected(true, true));

  // The calls a search finds, in a classic pcap file (MTP3).
  const std::string found = dir_->file("found.pcap");
  run = Calls("--db " + Db() + " export --search --called 1234567 --from 2026-12-15T00:00:00 " +
              "--to 2026-12-16T00:00:00 --protocol ISUP -o " + found);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "1 call, 5 messages written to " + found + "\n");
  EXPECT_EQ(Packets(found), Expected(true, false));
  std::ifstream in(found, std::ios::binary);
  char head[24] = {};
  in.read(head, sizeof head);
  EXPECT_EQ(std::string(head, 4), std::string("\xD4\xC3\xB2\xA1", 4));
  EXPECT_EQ(static_cast<uint8_t>(head[20]), 141);

  // Stored times are local: in Berlin (UTC+1 in December) the same rows are an hour earlier.
  const std::string berlin = dir_->file("berlin.pcap");
  run = Calls("--db " + Db() + " export 7 -o " + berlin, "Europe/Berlin");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Packets(berlin), Expected(true, false, 3600));
}

TEST_F(TracerCallsExportTest, RefusesWhatItCannotWriteWhole) {
  const std::string file = dir_->file("refused.pcap");
  const struct {
    std::string args;
    int exit_code;
    std::string out;
  } cases[] = {
      {"export 7 9", 1,
       "tracer-calls: call 9: TBMES_CPG has no RAWFRAME column, so the database keeps no frames "
       "to export; db/rawframe.sql adds it (messages stored from then on can be exported)\n"},
      {"export 10", 1,
       "tracer-calls: call 10: its RLC of 2026-12-15T10:07:05.0000 was stored without its frame "
       "(before db/rawframe.sql added RAWFRAME): the call cannot be exported whole\n"},
      {"export 11", 1,
       "tracer-calls: call 11: 3 messages were stored, 2 are left in the message tables that "
       "have CALL_ID: the file would be short\n"},
      {"export 7 42", 1, "tracer-calls: call 42 not found\n"},
      {"export", 2, "tracer-calls: export: name the calls (CALL_IDs) or give --search\n"},
      {"export 7 --cic 5", 2, "tracer-calls: export: the search filters need --search\n"},
      {"export --search --cic 99 --from 2026-12-15T00:00:00", 1,
       "tracer-calls: no call matches the search\n"},
  };
  for (const auto& c : cases) {
    const testing::CommandRun run = Calls("--db " + Db() + " " + c.args + " -o " + file);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.args << ": no file, not a short one";
  }
  const std::string unwritable = dir_->file("no-such-folder/call.pcap");
  const testing::CommandRun run = Calls("--db " + Db() + " export 7 -o " + unwritable);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "tracer-calls: " + unwritable + ": cannot be written\n");
}

TEST_F(TracerCallsExportTest, ACallAcrossTheRetentionCutOffExportsComplete) {
  const std::string db = dir_->file("retention.fdb");
  // Call 12 began 31 days ago and ended 29 days ago; call 13 ended 40 days ago.
  // One "now" for every row: the call's times and its messages' agree exactly.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%d %H:%M:%S", &local);
  const auto at = [&](int days) {
    return "DATEADD(" + std::to_string(-days) + " DAY TO TIMESTAMP '" + base + "')";
  };
  using namespace sim::ss7;
  const auto iam = testing::WithLabel(
      100, 200,
      IsupMessage(5, kIAM, {0x00, 0x20, 0x01, 0x0A, 0x00}, {CalledPartyNumber(3, false, "1234")},
                  std::vector<TIsupParam>{}));
  std::string sql =
      "INSERT INTO TBCALLS (CALL_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, SEIZED, ENDED, "
      "OUTCOME, MESSAGES, CALLINGDIRECTION) VALUES (12, 'ISUP', 2, 100, 200, 5, " +
      at(31) + ", " + at(29) +
      ", 'CANCELLED', 2, 0);\n"
      "INSERT INTO TBCALLS (CALL_ID, PROTOCOL, NETWORKINDICATOR, OPC, DPC, CIC, SEIZED, ENDED, "
      "OUTCOME, MESSAGES, CALLINGDIRECTION) VALUES (13, 'ISUP', 2, 100, 200, 6, " +
      at(41) + ", " + at(40) + ", 'CANCELLED', 2, 0);\n";
  sql += testing::MessageRowSql("IAM", at(31), 1, 1, 0, 12, iam);
  sql += testing::MessageRowSql("RLC", at(29), 2, 1, 1, 12,
                                IsupMessage(5, kRLC, {}, {}, std::vector<TIsupParam>{}));
  sql += testing::MessageRowSql("IAM", at(41), 1, 1, 0, 13, iam);
  sql += testing::MessageRowSql("RLC", at(40), 2, 1, 1, 13,
                                IsupMessage(6, kRLC, {}, {}, std::vector<TIsupParam>{}));
  testing::CreateDatabase(db, {testing::CallsSql(), testing::ExportTablesSql(), sql});

  const RetentionPass pass = RunRetention(db, testing::TestConnectParams(),
                                          RetentionTables("IAM,RLC"), RetentionCutoff(30));
  ASSERT_TRUE(pass.errors.empty()) << pass.errors[0];
  EXPECT_EQ(pass.rows, 2u);
  EXPECT_EQ(pass.calls, 1u);

  const std::string file = dir_->file("straddling.pcap");
  testing::CommandRun run = Calls("--db " + db + " export 12 -o " + file);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "1 call, 2 messages written to " + file + "\n");
  const auto packets = Packets(file);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0][4], "1");   // IAM
  EXPECT_EQ(packets[1][4], "16");  // RLC
  EXPECT_EQ(packets[1][1], "200") << "the RLC's label, rebuilt from the call";

  run = Calls("--db " + db + " export 13 -o " + file);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "tracer-calls: call 13 not found\n");
}

}  // namespace
}  // namespace tracer
