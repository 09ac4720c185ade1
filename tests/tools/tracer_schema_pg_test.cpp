// tracer-schema against a PostgreSQL server of the test's own: `ddl --postgresql` prints DDL
// that the server takes, `create postgresql://...` makes the tables with the mapped types, the
// day partitions and the controllers in one transaction, and the partition functions make and
// drop whole days.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <set>

#include "catalogue_tables.h"
#include "schema_ddl_pg.h"
#include "store_fixture.h"
#include "support/command_output.h"
#include "support/postgres_server.h"
#include "support/require_postgres.h"

namespace tracer {
namespace {

using testing::PostgresServer;

testing::CommandRun RunTool(const std::string& args) {
  return testing::RunCommand("'" TRACER_DIST_DIR "/tracer-schema' " + args);
}

std::string LocalDay(int offset_days) {
  const std::time_t t = std::time(nullptr) + offset_days * 24 * 3600;
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

size_t MessageTableCount() {
  const std::string cfg = TRACER_DIST_DIR "/CFG/";
  return schema::Ss7Tables(cfg + "SS7/").size() + schema::IsdnTables(cfg + "ISDN/").size();
}

class TracerSchemaPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRACER_REQUIRE_POSTGRES();
    server_.emplace("schema");
    std::ofstream(dir_.file("pw")) << server_->Password() << "\n";
  }
  std::string Create(const std::string& extra = {}) {
    return "create '" + server_->Uri() + "?sslmode=disable' --password-file '" + dir_.file("pw") +
           "' " + extra;
  }

  testing::TempDir dir_{"schema-pg"};
  std::optional<PostgresServer> server_;
};

TEST_F(TracerSchemaPgTest, CreateMakesPartitionedTablesWithMappedTypesAndControllers) {
  const testing::CommandRun run = RunTool(Create("--controller 00:11:22:33:44:aa 127.0.0.1 lab"));
  ASSERT_EQ(run.exit_code, 0) << run.out;
  pg::Connection c = server_->Connect();

  const size_t tables = MessageTableCount();
  ASSERT_GT(tables, 50u);
  EXPECT_EQ(c.Query("SELECT count(*) FROM pg_partitioned_table p JOIN pg_class r ON "
                    "r.oid = p.partrelid WHERE r.relname LIKE 'tbmes\\_%'")
                .Value(0, 0),
            std::to_string(tables));
  // Yesterday and the days ahead: five partitions per table.
  EXPECT_EQ(c.Query("SELECT count(*) FROM pg_inherits i JOIN pg_class r ON r.oid = i.inhparent "
                    "WHERE r.relname LIKE 'tbmes\\_%'")
                .Value(0, 0),
            std::to_string(tables * 5));

  struct Expected {
    const char* column;
    const char* type;
    const char* nullable;
  };
  const Expected kIamColumns[] = {
      {"controllerid", "integer", "NO"},
      {"localtime", "timestamp without time zone", "NO"},
      {"signaltype", "smallint", "YES"},
      {"cic", "integer", "YES"},
      {"unknownparameters", "character varying(2000)", "YES"},
      {"call_id", "bigint", "YES"},
      {"rawframe", "bytea", "YES"},
  };
  for (const Expected& e : kIamColumns) {
    const pg::Result r = c.Query(
        "SELECT format_type(a.atttypid, a.atttypmod), CASE WHEN a.attnotnull THEN 'NO' ELSE "
        "'YES' END FROM pg_attribute a WHERE a.attrelid = 'tbmes_iam'::regclass AND "
        "a.attname = $1 AND NOT a.attisdropped",
        {std::string(e.column)});
    ASSERT_EQ(r.Rows(), 1) << e.column;
    EXPECT_EQ(r.Value(0, 0), e.type) << e.column;
    EXPECT_EQ(r.Value(0, 1), e.nullable) << e.column;
  }
  // Every column name is lower case, so that unquoted SQL of users finds it.
  EXPECT_EQ(c.Query("SELECT count(*) FROM information_schema.columns WHERE table_name LIKE "
                    "'tbmes\\_%' AND column_name <> lower(column_name)")
                .Value(0, 0),
            "0");
  // The keys of the tables that have one begin with the controller.
  for (const char* table : {"tbcalls", "tbjournalpos"}) {
    const pg::Result key = c.Query(
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
        "a.attnum = i.indkey[0] WHERE i.indrelid = $1::regclass AND i.indisprimary",
        {std::string(table)});
    ASSERT_EQ(key.Rows(), 1) << table;
    EXPECT_EQ(key.Value(0, 0), "controller_id") << table;
  }

  // A row goes through the parent into the partition of its day.
  c.Exec("INSERT INTO tbmes_iam (controllerid, \"localtime\", cic, rawframe) VALUES (1, '" +
         LocalDay(0) + " 12:34:56.789', 17, '\\x0102ff')");
  const std::string today = LocalDay(0);
  const std::string suffix = today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2);
  EXPECT_EQ(c.Query("SELECT tableoid::regclass::text, cic, encode(rawframe, 'hex') FROM "
                    "tbmes_iam")
                .Text(0, 0),
            "tbmes_iam_" + suffix);

  // The controller given on the command line, through the functions the service calls.
  EXPECT_EQ(c.Query("SELECT proc_getcontrolleridbymac('0011223344AB', '')").Value(0, 0), "0");
  const std::string lab =
      std::string(c.Query("SELECT proc_getcontrolleridbymac('0011223344aa', '')").Value(0, 0));
  EXPECT_NE(lab, "0");
  EXPECT_EQ(c.Query("SELECT proc_connect($1::integer, 0)", {lab}).Value(0, 0), "0");
  EXPECT_EQ(c.Query("SELECT proc_connect(-5, 0)").Value(0, 0), "-1");
  EXPECT_EQ(
      c.Query("SELECT connected FROM tbcontrollers WHERE id = $1::integer", {lab}).Value(0, 0),
      "1");

  // A second create fails and changes nothing (one transaction).
  const testing::CommandRun again = RunTool(Create());
  EXPECT_NE(again.exit_code, 0) << again.out;
  EXPECT_NE(again.out.find("already exists"), std::string::npos) << again.out;
  EXPECT_EQ(c.Query("SELECT count(*) FROM tbmes_iam").Value(0, 0), "1");
}

TEST_F(TracerSchemaPgTest, DayPartitionsAreMadeAndDroppedWhole) {
  ASSERT_EQ(RunTool(Create()).exit_code, 0);
  pg::Connection c = server_->Connect();
  const size_t tables = MessageTableCount();
  // A day without a partition refuses its rows until its partition is made.
  EXPECT_THROW(c.Exec("INSERT INTO tbmes_iam (controllerid, \"localtime\") VALUES (1, "
                      "'2031-01-02 00:00:00')"),
               pg::Error);
  EXPECT_EQ(c.Query("SELECT tracer_make_day_partitions('2031-01-01', 2)").Value(0, 0),
            std::to_string(tables * 2));
  EXPECT_EQ(c.Query("SELECT tracer_make_day_partitions('2031-01-01', 2)").Value(0, 0), "0");
  // Midnight belongs to the day it begins, the last instant before it to the day before.
  c.Exec(
      "INSERT INTO tbmes_iam (controllerid, \"localtime\") VALUES (1, '2031-01-02 00:00:00'), "
      "(1, '2031-01-01 23:59:59.999')");
  const pg::Result where =
      c.Query("SELECT tableoid::regclass::text FROM tbmes_iam ORDER BY \"localtime\"");
  ASSERT_EQ(where.Rows(), 2);
  EXPECT_EQ(where.Value(0, 0), "tbmes_iam_20310101");
  EXPECT_EQ(where.Value(1, 0), "tbmes_iam_20310102");

  // Retention before 2031-01-02 drops every earlier day (yesterday's partitions onwards and
  // 2031-01-01) and keeps the rows of the day kept.
  EXPECT_EQ(c.Query("SELECT tracer_drop_day_partitions('2031-01-02')").Value(0, 0),
            std::to_string(tables * 6));
  EXPECT_EQ(c.Query("SELECT count(*) FROM tbmes_iam").Value(0, 0), "1");
  EXPECT_EQ(c.Query("SELECT count(*) FROM pg_inherits i JOIN pg_class r ON r.oid = i.inhparent "
                    "WHERE r.relname LIKE 'tbmes\\_%'")
                .Value(0, 0),
            std::to_string(tables));
}

TEST_F(TracerSchemaPgTest, PrintedDdlIsWhatTheServerTakes) {
  const testing::CommandRun ddl = RunTool("ddl --postgresql");
  ASSERT_EQ(ddl.exit_code, 0) << ddl.out;
  EXPECT_EQ(ddl.out.find("create_distributed_table"), std::string::npos);
  server_->ConnectSuperuser().Exec("CREATE DATABASE printed OWNER tracer");
  pg::Connection printed =
      pg::Connection::Open("postgresql://tracer@127.0.0.1:" + std::to_string(server_->Port()) +
                               "/printed?sslmode=disable",
                           server_->Password());
  printed.Exec(ddl.out);
  EXPECT_EQ(printed.Query("SELECT count(*) FROM pg_partitioned_table").Value(0, 0),
            std::to_string(MessageTableCount()));

  // With Citus, every message table is distributed by its controller, co-located with the calls.
  const testing::CommandRun citus = RunTool("ddl --postgresql --citus");
  ASSERT_EQ(citus.exit_code, 0) << citus.out;
  size_t distributed = 0;
  for (size_t at = citus.out.find("', 'controllerid', colocate_with => 'tbcalls')");
       at != std::string::npos;
       at = citus.out.find("', 'controllerid', colocate_with => 'tbcalls')", at + 1))
    ++distributed;
  EXPECT_EQ(distributed, MessageTableCount());
  EXPECT_NE(RunTool("ddl --citus").exit_code, 0);
}

// The login's rights from the command line: `create --grant-user` in the same transaction as the
// objects, `grant URI NAME` later; a login that does not exist is refused with what to do.
TEST_F(TracerSchemaPgTest, GrantGivesAnExistingLoginATracersRights) {
  server_->ConnectSuperuser().Exec("CREATE ROLE tracer_w LOGIN PASSWORD 'w-Pass1'");
  const testing::CommandRun missing = RunTool(Create("--grant-user nobody_here"));
  EXPECT_EQ(missing.exit_code, 2) << missing.out;
  EXPECT_NE(missing.out.find("role nobody_here does not exist: make it first"), std::string::npos)
      << missing.out;
  pg::Connection c = server_->Connect();
  EXPECT_EQ(c.Query("SELECT to_regclass('tbcalls') IS NULL").Value(0, 0), "t")
      << "nothing is made when the grant fails";

  const testing::CommandRun created = RunTool(Create("--grant-user TRACER_W"));
  ASSERT_EQ(created.exit_code, 0) << created.out;
  EXPECT_NE(created.out.find("rights of tracer_w"), std::string::npos) << created.out;
  auto may = [&](const std::string& privilege, const std::string& table) {
    return std::string(
        c.Query("SELECT has_table_privilege('tracer_w', $1, $2)", {table, privilege}).Value(0, 0));
  };
  EXPECT_EQ(may("INSERT", "tbmes_iam"), "t");
  EXPECT_EQ(may("DELETE", "tbmes_iam"), "f");
  EXPECT_EQ(may("UPDATE", "tbcalls"), "t");

  server_->ConnectSuperuser().Exec("CREATE ROLE tracer_r LOGIN PASSWORD 'r-Pass1'");
  const testing::CommandRun granted =
      RunTool("grant '" + server_->Uri() + "?sslmode=disable' tracer_r --password-file '" +
              dir_.file("pw") + "'");
  ASSERT_EQ(granted.exit_code, 0) << granted.out;
  EXPECT_NE(granted.out.find("granted tracer_r a tracer's rights"), std::string::npos)
      << granted.out;
  EXPECT_EQ(std::string(c.Query("SELECT has_function_privilege('tracer_r', "
                                "'tracer_make_day_partitions(date, integer)', 'EXECUTE')")
                            .Value(0, 0)),
            "t");
}

}  // namespace
}  // namespace tracer
