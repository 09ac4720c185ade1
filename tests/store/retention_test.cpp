// Retention against a real embedded database: rows older than the cut-off go in batches, recent
// rows stay, every table of the list is visited even when one of them fails, and the deletions
// are counted per table.
#include "store/retention.h"

#include <gtest/gtest.h>

#include "metrics/metrics.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using testing::CreateDatabase;
using testing::Execute;
using testing::QueryRows;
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

}  // namespace
}  // namespace tracer
