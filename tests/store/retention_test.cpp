// Retention against a real embedded database: rows older than the cut-off go in batches, recent
// rows stay, every table of the list is visited even when one of them fails, and the deletions
// are counted per table. Where calls are kept, a call is kept whole: its message rows go only with
// the call, when it ended (an open call: last changed) before the cut-off.
#include "store/retention.h"

#include <gtest/gtest.h>

#include "metrics/metrics.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using testing::CreateDatabase;
using testing::Execute;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;

constexpr const char* kTablesSql = R"(
CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "CIC" INTEGER);
CREATE INDEX IXMES_IAM ON TBMES_IAM ("LOCALTIME");
CREATE TABLE TBMES_REL ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "CIC" INTEGER);
)";

void InsertRows(const std::string& db, const std::string& table, int count, int days_ago) {
  Execute(db, "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(count) +
                  ") DO BEGIN INSERT INTO " + table +
                  " (\"CONTROLLERID\", \"LOCALTIME\", \"CIC\") VALUES (1, "
                  "DATEADD(" +
                  std::to_string(-days_ago) + " DAY TO LOCALTIMESTAMP), :I); I = I + 1; END END");
}

int Count(const std::string& db, const std::string& sql) {
  return std::stoi(QueryRows(db, sql)[0][0]);
}

TEST(Retention, TablesOfTheActiveList) {
  EXPECT_EQ(RetentionTables("IAM, REL,,Q931_SETUP,"),
            (std::vector<std::string>{"TBMES_IAM", "TBMES_REL", "TBMES_Q931_SETUP"}));
  EXPECT_EQ(RetentionTables("IAM;DROP,ACM"), (std::vector<std::string>{"TBMES_ACM"}))
      << "unsafe names are left out";
  EXPECT_TRUE(RetentionTables(",").empty());
}

TEST(Retention, DeletesOldRowsInBatchesAndKeepsRecentOnes) {
  TempDir dir("retention");
  const std::string db = dir.file("retention.fdb");
  CreateDatabase(db, {kTablesSql});
  InsertRows(db, "TBMES_IAM", 2500, 40);  // two full batches and a part
  InsertRows(db, "TBMES_IAM", 7, 29);
  InsertRows(db, "TBMES_IAM", 5, 0);
  InsertRows(db, "TBMES_REL", 3, 31);
  InsertRows(db, "TBMES_REL", 4, 1);
  metrics::Registry metrics;

  const RetentionPass pass =
      RunRetention(db, testing::TestConnectParams(), {"TBMES_MISSING", "TBMES_IAM", "TBMES_REL"},
                   RetentionCutoff(30), 1000, nullptr, &metrics);
  EXPECT_EQ(pass.rows, 2503u);
  ASSERT_EQ(pass.errors.size(), 1u);
  EXPECT_EQ(pass.errors[0].rfind("TBMES_MISSING: ", 0), 0u) << pass.errors[0];
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM TBMES_IAM"), 12);
  EXPECT_EQ(Count(db,
                  "SELECT COUNT(*) FROM TBMES_IAM WHERE \"LOCALTIME\" < DATEADD(-30 DAY TO "
                  "LOCALTIMESTAMP)"),
            0);
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM TBMES_REL"), 4);

  const metrics::Snapshot s = metrics.Read();
  std::map<std::string, uint64_t> deleted;
  for (const auto& t : s.tables) deleted[t.table] = t.deleted;
  EXPECT_EQ(deleted["IAM"], 2500u);
  EXPECT_EQ(deleted["REL"], 3u);

  EXPECT_EQ(RunRetention(db, testing::TestConnectParams(), {"TBMES_IAM"}, RetentionCutoff(30)).rows,
            0u)
      << "a second pass finds nothing";
  const RetentionPass unreachable = RunRetention(
      dir.file("absent.fdb"), testing::TestConnectParams(), {"TBMES_IAM"}, RetentionCutoff(30));
  ASSERT_EQ(unreachable.errors.size(), 1u);
  EXPECT_EQ(unreachable.errors[0].rfind("cannot connect: ", 0), 0u);
}

TEST(Retention, KeepsACallWholeUntilTheCallIsOlderThanTheCutOff) {
  TempDir dir("retention_calls");
  const std::string db = dir.file("calls.fdb");
  // TBMES_LAPD comes after the calls script: a table without CALL_ID, cleared by time alone.
  CreateDatabase(db, {kTablesSql, testing::CallsSql(),
                      "CREATE TABLE TBMES_LAPD (\"CONTROLLERID\" INTEGER, \"LOCALTIME\" TIMESTAMP, "
                      "\"CIC\" INTEGER);"});
  const auto ago = [](int days) {
    return days < 0 ? std::string("NULL")
                    : "DATEADD(" + std::to_string(-days) + " DAY TO LOCALTIMESTAMP)";
  };
  // Call: id, days ago of SEIZED, ANSWERED, ENDED (-1: NULL).
  const struct {
    int id, seized, answered, ended;
  } calls[] = {
      {1, 41, -1, 40},  // ended before the cut-off: goes
      {2, 31, 31, 29},  // began before, ended after: stays whole
      {3, 40, -1, -1},  // open, nothing since 40 days: goes
      {4, 31, 1, -1},   // open, answered yesterday: stays whole
      {5, -1, -1, -1},  // no time at all: its age is unknown, the row stays
  };
  for (const auto& c : calls)
    Execute(db,
            "INSERT INTO TBCALLS (CALL_ID, PROTOCOL, SEIZED, ANSWERED, ENDED, OUTCOME) VALUES (" +
                std::to_string(c.id) + ", 'ISUP', " + ago(c.seized) + ", " + ago(c.answered) +
                ", " + ago(c.ended) + ", 'OPEN')");
  // Message rows: table, days ago, CALL_ID (0: NULL), and whether it stays.
  const struct {
    const char* table;
    int days, call;
    bool stays;
  } rows[] = {
      {"TBMES_IAM", 41, 1, false}, {"TBMES_REL", 40, 1, false}, {"TBMES_IAM", 31, 2, true},
      {"TBMES_REL", 29, 2, true},  {"TBMES_IAM", 40, 3, false}, {"TBMES_IAM", 31, 4, true},
      {"TBMES_IAM", 40, 0, false}, {"TBMES_REL", 1, 0, true},   {"TBMES_REL", 40, 99, false},
      {"TBMES_IAM", 40, 5, false},
  };
  int cic = 0;
  for (const auto& r : rows)
    Execute(db, std::string("INSERT INTO ") + r.table +
                    " (\"CONTROLLERID\", \"LOCALTIME\", \"CIC\", CALL_ID) VALUES (1, " +
                    ago(r.days) + ", " + std::to_string(++cic) + ", " +
                    (r.call ? std::to_string(r.call) : "NULL") + ")");
  InsertRows(db, "TBMES_LAPD", 3, 40);
  InsertRows(db, "TBMES_LAPD", 2, 1);

  // Batches of two: kept old rows lie among the deleted ones.
  const RetentionPass pass =
      RunRetention(db, testing::TestConnectParams(), {"TBMES_IAM", "TBMES_REL", "TBMES_LAPD"},
                   RetentionCutoff(30), 2);
  EXPECT_TRUE(pass.errors.empty()) << pass.errors[0];
  EXPECT_EQ(pass.rows, 9u);
  EXPECT_EQ(pass.calls, 2u);

  Rows expected;
  cic = 0;
  for (const auto& r : rows) {
    ++cic;
    if (r.stays) expected.push_back({std::to_string(cic)});
  }
  EXPECT_EQ(QueryRows(db,
                      "SELECT \"CIC\" FROM TBMES_IAM UNION ALL SELECT \"CIC\" FROM TBMES_REL "
                      "ORDER BY 1"),
            expected);
  EXPECT_EQ(QueryRows(db, "SELECT CALL_ID FROM TBCALLS ORDER BY 1"), (Rows{{"2"}, {"4"}, {"5"}}));
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM TBMES_LAPD"), 2);
}

}  // namespace
}  // namespace tracer
