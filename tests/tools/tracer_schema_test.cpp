// tracer-schema: the catalogue checks, the description of a catalogue as message tables, the DDL
// in a real embedded database, and the tool's commands end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "catalogue_tables.h"
#include "common/field_name.h"
#include "decode/isdn_record_builder.h"
#include "decode/message_record.h"
#include "decode/ss7_record_builder.h"
#include "isdn/catalogue.h"
#include "password_source.h"
#include "platform/settings.h"
#include "schema_check.h"
#include "schema_create.h"
#include "schema_ddl.h"
#include "schema_grants.h"
#include "ss7/catalogue.h"
#include "store/comma_text.h"
#include "store/firebird_store.h"
#include "store/sql_script.h"
#include "store_fixture.h"
#include "support/command_output.h"

namespace tracer {
namespace {

using namespace schema;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;

// The tests go from single functions to the finished program: password choice, name checks on
// tables built in memory, tables read from a fixture catalogue, DDL and upgrade scripts run in
// scratch databases, and at last a database made by the tool and filled through FirebirdStore.
// Table builds the input by hand, RunTool runs the program, and QueryRows reads back what a
// database really holds, mostly from its system tables. The upgrade and creation tests share
// ExpectCallTable and TablesWithoutCallId, so both ways to a database are held to one layout.
const std::string kFixture = TRACER_SOURCE_DIR "/tests/tools/data/tracer_schema/";

// FIREBIRD is set for the child process alone and points it at the engine in the build's output
// folder. The arguments go to a shell as they are, so callers must put quotes around paths and
// names with spaces.
testing::CommandRun RunTool(const std::string& args) {
  return testing::RunCommand(
      "FIREBIRD='" TRACER_DIST_DIR "/firebird' '" TRACER_DIST_DIR "/tracer-schema' " + args);
}

// Each line becomes a SmallInt field of length 0 from P.ini. Tests that need text columns push a
// VarChar field with its length afterwards.
MessageTable Table(const std::string& name, CatalogueKind kind, std::vector<std::string> lines) {
  MessageTable t{name, kind, "Messages.ini", {}};
  for (std::string& line : lines)
    t.fields.push_back({std::move(line), ColumnType::SmallInt, 0, "P.ini"});
  return t;
}

TEST(TracerSchemaPassword, FileThenOptionThenEnvironment) {
  TempDir dir("schema_password");
  const std::string file = dir.file("pw");
  // The rows leave out one source after another, so each shows which of the remaining ones wins.
  // Only the first line of a file counts, without its LF or CR LF.
  const struct {
    const char* name;
    const char* file_text;  // nullptr: no --password-file
    std::optional<std::string> option;
    // Handed in as an argument, with nullptr for a variable that is not set, so the cases need not
    // change the environment of the test process.
    const char* environment;
    std::string expected;
  } cases[] = {
      {"file, LF", "s3cret\nsecond line\n", std::nullopt, "env", "s3cret"},
      {"file, CR LF", "s3cret\r\n", "opt", "env", "s3cret"},
      {"file without line end", "s3cret", std::nullopt, nullptr, "s3cret"},
      {"option", nullptr, "opt", "env", "opt"},
      {"environment", nullptr, std::nullopt, "env", "env"},
      {"none", nullptr, std::nullopt, nullptr, ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string> file_option;
    if (c.file_text != nullptr) {
      // The same file is used again by each case that has text; trunc removes the earlier
      // password, and binary keeps CR LF as written.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << c.file_text;
      // Set only here: a file left on disk by an earlier case has no effect unless it is named.
      file_option = file;
    }
    EXPECT_EQ(ResolvePassword(file_option, c.option, c.environment), c.expected) << c.name;
  }
  try {
    // A named file that cannot be read must raise an error that holds its path, and must not fall
    // through to the next source or to an empty password.
    ResolvePassword(dir.file("missing"), std::nullopt, nullptr);
    ADD_FAILURE() << "a missing password file is an error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir.file("missing")), std::string::npos) << e.what();
  }
  const testing::CommandRun help = RunTool("create --help");
  EXPECT_NE(help.out.find("--password-file"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("ISC_PASSWORD"), std::string::npos) << help.out;
}

// CheckTables gets the whole set at once, since a clash can lie between two tables as well as
// inside one. The texts are compared in full and in order, so a change of wording or of sequence
// fails too.
TEST(TracerSchemaCheck, FindsNamesTheDatabaseCannotTake) {
  // A table name is TBMES_ plus the message name, at most 31 characters: 6 + 26 = 32 is too long.
  // A column name is put in upper case, '.' becomes '_', and it is cut to 30 characters. P__ with
  // 28 x and P__ with 27 x and a y are both 31 long and meet after the cut; P__ with 26 x and a y
  // is exactly 30, keeps its y and stays distinct. Message columns also clash with fixed ones such
  // as CIC.
  struct Case {
    const char* name;
    std::vector<MessageTable> tables;
    std::vector<std::string> problems;  // FormatProblem of each, in order
  } cases[] = {
      {"clean",
       {Table("IAM", CatalogueKind::SS7, {"P__A"}), Table("SETUP", CatalogueKind::ISDN, {"P__A"})},
       {}},
      {"not an identifier",
       {Table("BAD NAME", CatalogueKind::SS7, {})},
       {"Messages.ini: message BAD NAME: the name is not a table identifier (letters, digits, '_' "
        "and '$' only)"}},
      {"table name too long",
       {Table("ABCDEFGHIJABCDEFGHIJABCDEF", CatalogueKind::ISDN, {})},
       {"Messages.ini: message ABCDEFGHIJABCDEFGHIJABCDEF: table name "
        "TBMES_ABCDEFGHIJABCDEFGHIJABCDEF is "
        "longer than 31 characters"}},
      {"end of another name",
       {Table("IAM", CatalogueKind::SS7, {}), Table("AM", CatalogueKind::ISDN, {})},
       {"Messages.ini: message AM: the end of message IAM (SS7, Messages.ini)"}},
      {"same name in both catalogues",
       {Table("REL", CatalogueKind::SS7, {}), Table("REL", CatalogueKind::ISDN, {})},
       {"Messages.ini: message REL: the same name as message REL (ISDN, Messages.ini)"}},
      {"columns that collide",
       {Table("IAM", CatalogueKind::SS7,
              {"Param__a.b", "Param__a_b", "P__" + std::string(28, 'x'),
               "P__" + std::string(27, 'x') + "y", "P__" + std::string(26, 'x') + "y", "CIC"})},
       {"P.ini: message IAM, column Param__a_b: column PARAM__A_B is also the column of Param__a.b",
        "P.ini: message IAM, column P__" + std::string(27, 'x') + "y: column P__" +
            std::string(27, 'X') + " is also the column of P__" + std::string(28, 'x'),
        "P.ini: message IAM, column CIC: column CIC is also the column of CIC"}},
      {"fixed ISDN column",
       {Table("SETUP", CatalogueKind::ISDN, {"CallReference__Value"})},
       {"P.ini: message SETUP, column CallReference__Value: column CALLREFERENCE__VALUE is also "
        "the "
        "column of CallReference__Value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const Problem& p : CheckTables(c.tables)) got.push_back(FormatProblem(p));
    EXPECT_EQ(got, c.problems);
  }

  // Each column is acceptable by itself, but 90 columns of 761 characters make 68490, more than
  // the 64 KB a Firebird row may take. The names P__T0 to P__T89 differ, so the row size is the
  // one problem expected.
  MessageTable wide = Table("WIDE", CatalogueKind::SS7, {});
  for (int i = 0; i < 90; ++i)
    wide.fields.push_back({"P__T" + std::to_string(i), ColumnType::VarChar, 761, "P.ini"});
  const std::vector<Problem> problems = CheckTables({wide});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].text.find("a row takes"), std::string::npos) << problems[0].text;
}

TEST(TracerSchemaCatalogue, DescribesMessagesFromTheSs7Loader) {
  const std::vector<MessageTable> tables = Ss7Tables(kFixture + "SS7/");
  // The messages AM and BAD-NAME of the fixture are described as well: Ss7Tables only describes,
  // and names are judged later by CheckTables.
  ASSERT_EQ(tables.size(), 3u);
  const MessageTable& xam = tables[0];
  EXPECT_EQ(xam.name, "XAM");
  EXPECT_EQ(xam.file, kFixture + "SS7/Messages.ini");
  // The line names keep their dots and full length here. The first two entries differ only in '.'
  // against '_', and they clash only once column names are made from them.
  struct Expected {
    std::string line;
    ColumnType type;
    // Text lengths follow from the largest value a length octet allows, 255, less the fixed Size.
    // With Size 2, 253 octets of two digits give 506; with Size 1, 254 octets of spaced hex give
    // 254 * 3 - 1 = 761, as no space follows the last octet.
    int length;
    std::string file;
  } expected[] = {
      // Mandatory fixed: exactly Size octets, so no digits beyond them.
      {"Flags__Very.Long.Indicator.Name", ColumnType::SmallInt, 0, "Flags.ini"},
      {"Flags__Very_Long_Indicator_Name", ColumnType::SmallInt, 0, "Flags.ini"},
      {"Flags__Digits", ColumnType::VarChar, 1, "Flags.ini"},
      // Mandatory variable, Size 2: 253 octets of digits.
      {"Number__NAI", ColumnType::SmallInt, 0, "Number.ini"},
      {"Number__Digits", ColumnType::VarChar, 506, "Number.ini"},
      // Optional, Size 1: 254 octets as spaced hex.
      {"Blob__Tag", ColumnType::SmallInt, 0, "Blob.ini"},
      {"Blob__Rest", ColumnType::VarChar, 761, "Blob.ini"},
  };
  // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(xam.fields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].line);
    EXPECT_EQ(xam.fields[i].line_name, expected[i].line);
    EXPECT_EQ(xam.fields[i].type, expected[i].type);
    EXPECT_EQ(xam.fields[i].length, expected[i].length);
    EXPECT_EQ(xam.fields[i].file, kFixture + "SS7/" + expected[i].file);
  }
}

TEST(TracerSchemaTool, CheckNamesFileMessageAndColumn) {
  // The fixture has only SS7/; a missing ISDN/ reads as an empty catalogue.
  const testing::CommandRun run = RunTool("--cfg '" + kFixture + "' check");
  // Exit code 1 stands for findings in the catalogue; the refused arguments further down end with
  // 2.
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const std::string flags = kFixture + "SS7/Flags.ini: message XAM, column ";
  EXPECT_EQ(run.out.find("longer"), std::string::npos) << run.out;  // cut names are no problem
  // Each text is searched together with its line end, so nothing may follow it on the line, while
  // the tool may print something before it.
  for (const std::string& line : {
           flags +
               "Flags__Very_Long_Indicator_Name: column FLAGS__VERY_LONG_INDICATOR_NAM is also the "
               "column of Flags__Very.Long.Indicator.Name",
           kFixture + "SS7/Messages.ini: message AM: the end of message XAM (SS7, " + kFixture +
               "SS7/Messages.ini)",
           kFixture +
               "SS7/Messages.ini: message BAD-NAME: the name is not a table identifier (letters, "
               "digits, '_' and '$' only)",
       })
    EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n---\n" << run.out;

  // create runs the same check first and stops on its findings, so the result is "nothing created"
  // and not an error about the folder that does not exist.
  const testing::CommandRun create = RunTool("--cfg '" + kFixture + "' create /nonexistent/x.fdb");
  EXPECT_EQ(create.exit_code, 1) << create.out;
  EXPECT_NE(create.out.find("nothing created"), std::string::npos) << create.out;

  // 0011 has four hex digits where a MAC address has twelve. With no --cfg the default catalogue
  // is used, so the findings of the fixture play no part.
  const testing::CommandRun bad_mac =
      RunTool("create /tmp/never.fdb --controller 0011 127.0.0.1 x");
  EXPECT_EQ(bad_mac.exit_code, 2) << bad_mac.out;
  EXPECT_NE(bad_mac.out.find("MAC address 0011"), std::string::npos) << bad_mac.out;

  TempDir dir("badlogin");
  const testing::CommandRun bad_login =
      RunTool("create '" + dir.file("x.fdb") + "' --grant-user 'w; DROP TABLE X'");
  EXPECT_EQ(bad_login.exit_code, 2) << bad_login.out;
  EXPECT_NE(bad_login.out.find("user name 'w; DROP TABLE X' is not an identifier"),
            std::string::npos)
      << bad_login.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.fdb"))) << "refused before anything is made";
}

TEST(TracerSchemaTool, CheckReportsEveryLintFindingOfBothCatalogues) {
  TempDir cfg("schema_lint");
  // The name may hold a folder, such as SS7/P.ini; the folder is made first, since ofstream does
  // not create one.
  auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((cfg.path() / name).parent_path());
    std::ofstream(cfg.file(name), std::ios::binary) << text;
  };
  // Only P is defined, so the Q listed for message M has no definition and gives the second error,
  // beside the size of P.
  write("SS7/Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nP=1\n");
  write("SS7/P.ini", "[General]\nSize=2000000000\n");
  write("SS7/Messages.ini", "[Codes]\nM=1\n[M]\nO=P, Q\n");
  write("ISDN/Parameters.ini", "[General]\nFileName=%s.ini\n[Codes]\nE=4\n");
  // .A takes bits 0 to 3 and .B bits 2 to 3, so they share two bits. This counts as a warning, not
  // as an error.
  write("ISDN/E.ini", "[.A]\nType=Integer\nBit=0\nLength=4\n[.B]\nType=Integer\nBit=2\nLength=2\n");
  const testing::CommandRun run = RunTool("--cfg '" + cfg.path().string() + "' check");
  EXPECT_EQ(run.exit_code, 1) << run.out;
  // Findings from both folders must show up in one run: the check goes on after the first error
  // and into the other catalogue.
  for (const std::string& line : {
           "error: " + cfg.file("SS7/P.ini") +
               ": [General] Size=2000000000: not a size in octets from 0 to 255",
           "error: " + cfg.file("SS7/Messages.ini") + ": [M] O: names Q, which " +
               cfg.file("SS7/Parameters.ini") + " does not define",
           "warning: " + cfg.file("ISDN/E.ini") +
               ": [.B] Bit=2 Length=2: overlaps [.A] (Bit=0 Length=4)",
           std::string("2 error(s) and 1 warning(s) in the catalogue files"),
       })
    EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n---\n" << run.out;

  // The same catalogue cannot be used for DDL: the loader refuses it.
  const testing::CommandRun ddl = RunTool("--cfg '" + cfg.path().string() + "' ddl");
  // The exit code is 2 here, not the 1 of check, and the count in the message covers the errors
  // without the warning.
  EXPECT_EQ(ddl.exit_code, 2) << ddl.out;
  EXPECT_NE(ddl.out.find("has 2 error(s)"), std::string::npos) << ddl.out;
}

TEST(TracerSchemaDdl, TablesCarryTheirColumnsTypesAndIndex) {
  TempDir dir("ddl");
  // P__Flag is given twice on purpose and must become one column, as a database refuses a table
  // with a repeated column name.
  MessageTable ss7 = Table("XAM", CatalogueKind::SS7, {"P__Flag", "P__Flag"});
  ss7.fields.push_back({"P__Digits", ColumnType::VarChar, 506, "P.ini"});
  MessageTable isdn = Table("Q931_SETUP", CatalogueKind::ISDN, {});
  isdn.fields.push_back({"Display__Text", ColumnType::VarChar, 80, "P.ini"});
  const std::string db = dir.file("ddl.fdb");
  // The DDL is run rather than compared as text, so it must be valid SQL and the checks see what
  // the database made of it.
  testing::CreateDatabase(db, {TablesDdl({ss7, isdn})});

  // Ordering by field position makes the column order part of the check. The length is NULL for
  // types without characters, and COALESCE turns it into 0.
  const Rows columns = QueryRows(
      db,
      "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, "
      "COALESCE(F.RDB$CHARACTER_LENGTH, 0) FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
      "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME STARTING WITH 'TBMES_' "
      "ORDER BY RF.RDB$RELATION_NAME DESC, RF.RDB$FIELD_POSITION");
  // Each entry is the column name and Firebird's type number, followed by the length for text. A
  // SmallInt field reads back as 7, and P__Digits with 506 characters as "P__DIGITS 37 506".
  const std::vector<std::string> common{"CONTROLLERID 8", "LOCALTIME 35",   "SIGNALTYPE 7",
                                        "SYSTEMTYPE 7",   "MILLISECONDS 8", "DIRECTION 7",
                                        "CHANNEL 8"};
  // Both kinds of table begin with the same seven columns. Then come the fixed ones of the kind,
  // UNKNOWNPARAMETERS, the message's own fields, and last CALL_ID and RAWFRAME.
  std::vector<std::string> xam = common, setup = common;
  for (const char* c :
       {"OPC 8", "DPC 8", "SLS_SLC 7", "NETWORKINDICATOR 7", "CIC 8", "UNKNOWNPARAMETERS 37 2000",
        "P__FLAG 7", "P__DIGITS 37 506", "CALL_ID 16", "RAWFRAME 261"})
    xam.push_back(c);
  for (const char* c :
       {"CALLREFERENCE__VALUE 8", "CALLREFERENCE__DIRECTION 7", "UNKNOWNPARAMETERS 37 2000",
        "DISPLAY__TEXT 37 80", "CALL_ID 16", "RAWFRAME 261"})
    setup.push_back(c);
  std::vector<std::string> got_xam, got_setup;
  for (const auto& row : columns) {
    // A length of 0 is left out, which gives the same form as the expected entries.
    std::string text = row[1] + " " + row[2] + (row[3] != "0" ? " " + row[3] : "");
    (row[0] == "TBMES_XAM" ? got_xam : got_setup).push_back(text);
  }
  EXPECT_EQ(got_xam, xam);
  EXPECT_EQ(got_setup, setup);
  // One index on LOCALTIME per message table, named IXMES_ plus the message name.
  EXPECT_EQ(
      QueryRows(db,
                "SELECT TRIM(I.RDB$INDEX_NAME), TRIM(S.RDB$FIELD_NAME) FROM RDB$INDICES I JOIN "
                "RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME WHERE "
                "I.RDB$RELATION_NAME STARTING WITH 'TBMES_' ORDER BY 1"),
      (Rows{{"IXMES_Q931_SETUP", "LOCALTIME"}, {"IXMES_XAM", "LOCALTIME"}}));
}

// The call table as users query it, in column order, with its indexes; with `number_search`, the
// reversed-digit columns of db/callsearch.sql and their indexes too.
void ExpectCallTable(const std::string& db, bool number_search = false) {
  Rows columns{{"CALL_ID 16"},
               {"CONTROLLER_ID 8"},
               {"PROTOCOL 37 4"},
               {"NETWORKINDICATOR 7"},
               {"OPC 8"},
               {"DPC 8"},
               {"CIC 8"},
               {"CHANNEL 8"},
               {"CALLREFERENCE 8"},
               {"CALLINGNUMBER 37 40"},
               {"CALLEDNUMBER 37 40"},
               {"SEIZED 35"},
               {"ALERTED 35"},
               {"ANSWERED 35"},
               {"RELEASED 35"},
               {"ENDED 35"},
               {"RELEASECAUSE 7"},
               {"RELEASELOCATION 7"},
               {"RELEASEDBY 37 8"},
               {"OUTCOME 37 10"},
               {"MESSAGES 8"},
               {"CALLINGDIRECTION 7"},
               {"BCHANNEL 8"}};
  // One row per indexed column with the unique flag of its index, not one row per index. CALL_ID
  // is the only unique one.
  Rows indexes{{"CALL_ID", "1"}, {"ENDED", "0"}, {"SEIZED", "0"}};
  if (number_search) {
    columns.insert(
        columns.end(),
        {{"CALLINGREV 37 40"}, {"CALLEDREV 37 40"}, {"CALLINGSFX 37 1"}, {"CALLEDSFX 37 1"}});
    // (last digit, SEIZED) per number
    indexes = {{"CALLEDSFX", "0"}, {"CALLINGSFX", "0"}, {"CALL_ID", "1"}, {"ENDED", "0"},
               {"SEIZED", "0"},    {"SEIZED", "0"},     {"SEIZED", "0"}};
  }
  // Joining a space to a NULL length gives NULL, which COALESCE turns into an empty string, so
  // columns without a length end after the type number.
  EXPECT_EQ(
      QueryRows(db,
                "SELECT TRIM(RF.RDB$FIELD_NAME) || ' ' || F.RDB$FIELD_TYPE || COALESCE(' ' || "
                "F.RDB$CHARACTER_LENGTH, '') FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = 'TBCALLS' "
                "ORDER BY RF.RDB$FIELD_POSITION"),
      columns);
  EXPECT_EQ(QueryRows(db,
                      "SELECT TRIM(S.RDB$FIELD_NAME), COALESCE(I.RDB$UNIQUE_FLAG, 0) FROM "
                      "RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = "
                      "I.RDB$INDEX_NAME WHERE I.RDB$RELATION_NAME = 'TBCALLS' ORDER BY 1"),
            indexes);
}

// Message tables (of this database) that lack the CALL_ID column.
Rows TablesWithoutCallId(const std::string& db) {
  // An empty result means that no message table lacks the column, but a database without message
  // tables gives it too. A caller that starts from an older database therefore first checks that
  // its tables are listed.
  return QueryRows(db,
                   "SELECT TRIM(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R WHERE "
                   "R.RDB$RELATION_NAME STARTING WITH 'TBMES_' AND NOT EXISTS (SELECT 1 FROM "
                   "RDB$RELATION_FIELDS F WHERE F.RDB$RELATION_NAME = R.RDB$RELATION_NAME AND "
                   "F.RDB$FIELD_NAME = 'CALL_ID' AND F.RDB$FIELD_SOURCE IS NOT NULL) ORDER BY 1");
}

// An older database (message tables without CALL_ID, no call table) gets both from
// db/calls.sql; running it again changes nothing and fails nothing.
TEST(TracerSchemaCalls, ScriptAddsTheCallTableAndCallIdToAnOlderDatabaseTwice) {
  TempDir dir("calls");
  const std::string db = dir.file("old.fdb");
  // One table stands for each catalogue, and TBOTHER is the control: its name does not begin with
  // TBMES_, so the script must leave it alone.
  testing::CreateDatabase(db, {"CREATE TABLE TBMES_IAM (\"CIC\" INTEGER);",
                               "CREATE TABLE \"TBMES_Q931_SETUP\" (\"CHANNEL\" INTEGER);",
                               "CREATE TABLE TBOTHER (X INTEGER);"});
  ASSERT_EQ(TablesWithoutCallId(db), (Rows{{"TBMES_IAM"}, {"TBMES_Q931_SETUP"}}));
  fb::Attachment att =
      fb::Attachment::Open(db, fb::ConnectParams{"SYSDBA", "masterkey", "WIN1251"});
  RunSqlScript(att, testing::CallsSql());
  RunSqlScript(att, testing::CallsSql());
  // QueryRows is given the path and not this attachment, so the checks below see only what the
  // script has committed.
  att.Detach();
  EXPECT_EQ(TablesWithoutCallId(db), Rows{});
  EXPECT_EQ(QueryRows(db,
                      "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                      "'TBOTHER' AND RDB$FIELD_NAME = 'CALL_ID'"),
            (Rows{{"0"}}));
  // Without number_search: this script alone must not bring the reversed-digit columns.
  ExpectCallTable(db);
}

// db/rawframe.sql gives every message table of an older database the RAWFRAME column (a blob of
// octets), and running it again changes nothing.
TEST(TracerSchemaRawFrame, ScriptAddsTheColumnToAnOlderDatabaseTwice) {
  TempDir dir("rawframe");
  const std::string db = dir.file("old.fdb");
  testing::CreateDatabase(db, {"CREATE TABLE TBMES_IAM (\"CIC\" INTEGER);",
                               "CREATE TABLE \"TBMES_Q931_SETUP\" (\"CHANNEL\" INTEGER);",
                               "CREATE TABLE TBOTHER (X INTEGER);"});
  const std::string script =
      testing::ReadTextFile(std::filesystem::path(TRACER_SOURCE_DIR) / "db" / "rawframe.sql");
  fb::Attachment att =
      fb::Attachment::Open(db, fb::ConnectParams{"SYSDBA", "masterkey", "WIN1251"});
  RunSqlScript(att, script);
  RunSqlScript(att, script);
  att.Detach();
  // The query asks for RAWFRAME in the whole database, so the absence of TBOTHER from the result
  // also shows that it was left alone. Subtype 0 is a binary blob, which has no character set to
  // convert the octets.
  EXPECT_EQ(QueryRows(db,
                      "SELECT TRIM(RF.RDB$RELATION_NAME), F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE "
                      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
                      "RF.RDB$FIELD_SOURCE WHERE RF.RDB$FIELD_NAME = 'RAWFRAME' ORDER BY 1"),
            (Rows{{"TBMES_IAM", "261", "0"}, {"TBMES_Q931_SETUP", "261", "0"}}));
}

// A record of every message type of both catalogues, as the record builders write it, with
// every parameter present and every value as long as it can be, goes into the created database.
template <class Packets, class AddFields>
int StoreEveryMessage(FirebirdStore& store, const Packets& packets, int controller_id,
                      std::vector<const char*> fixed_lines, AddFields add_fields) {
  // Counts the successful stores, and callers compare the count with the number of message types.
  // A failed store is reported by name and the loop goes on, so one run lists all the messages
  // that fail.
  int stored = 0;
  for (int i = 0; i < packets.Count(); ++i) {
    auto packet = packets.GetPacket(i).CreateInstance();
    for (int p = 0; p < packet->Parameters.Count(); ++p) {
      // Taken by reference, since the changes must reach the packet that add_fields reads.
      auto& parameter = packet->Parameters.GetParameter(p);
      // Optional parameters are switched on too; left absent, they would not put their columns to
      // the test.
      parameter.SetPresent(true);
      // 255 octets of 0x98 (a code WIN1251 leaves unassigned) in every value with a length.
      if (parameter.HasLengthOctet()) parameter.Data.assign(255, '\x98');
    }
    TMessageRecord record;
    record.AddIntField("ControllerID", controller_id);
    // A fixed time, so that records stored in separate passes can be compared in full.
    record.AddTimeField("LocalTime", 46000.5);
    // The value 1 fits the SmallInt as well as the Integer columns.
    for (const char* name : fixed_lines) record.AddIntField(name, 1);
    add_fields(packet.get(), record);
    const RecordView view(record.Lines(), &record.Names());
    // The Table line is not among the lines added above, so it comes from add_fields. A message
    // missing from the active list is reported here by its own name.
    EXPECT_TRUE(store.IsActive(view.Value("Table"))) << packet->Name;
    if (store.Store(view) == StoreResult::Ok)
      ++stored;
    else
      ADD_FAILURE() << "store of " << packet->Name << " failed";
  }
  return stored;
}

TEST(TracerSchemaGrants, LoginNameMustBeAnIdentifier) {
  // A login is put in upper case, begins with a letter and goes on with letters, digits, '_' or
  // '$', up to 31 characters: the name of 31 passes and the one of 32 is refused. Spaces, quotes,
  // semicolons and hyphens are refused, not escaped.
  struct Case {
    const char* text;
    const char* login;  // nullptr: refused
  } cases[] = {
      {"tracer_w", "TRACER_W"},
      {"T", "T"},
      {"Tracer$1", "TRACER$1"},
      {"ABCDEFGHIJABCDEFGHIJABCDEFGHIJA", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJA"},
      {"ABCDEFGHIJABCDEFGHIJABCDEFGHIJAB", nullptr},
      {"", nullptr},
      {"1tracer", nullptr},
      {"_tracer", nullptr},
      {"tracer w", nullptr},
      {"x\" TO USER y", nullptr},
      {"x; DROP TABLE TBCONTROLLERS", nullptr},
      {"tracer-w", nullptr},
  };
  for (const Case& c : cases) {
    if (c.login == nullptr) {
      // The exception type is part of the check: an error of another type fails the case.
      EXPECT_THROW(LoginIdentifier(c.text), std::invalid_argument) << c.text;
    } else {
      EXPECT_EQ(LoginIdentifier(c.text), c.login);
    }
  }
}

// Runs the whole chain: the tool makes the tables, the record builders fill records from the same
// catalogues, and the store writes them. A column that is missing or too narrow for the longest
// value shows up as a failed store.
TEST(TracerSchemaTool, CreatedDatabaseTakesARecordOfEveryMessage) {
  TempDir dir("create");
  const std::string db = dir.file("messages.fdb");
  // The address is given in lower case with colons, and further down it is looked up as
  // 0011223344AA, so create must bring it to that form.
  const testing::CommandRun run =
      RunTool("create '" + db + "' --controller 00:11:22:33:44:aa 127.0.0.1 lab");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(QueryRows(db,
                      "SELECT MON$FORCED_WRITES, MON$PAGE_SIZE, TRIM(RDB$CHARACTER_SET_NAME) FROM "
                      "MON$DATABASE, RDB$DATABASE"),
            (Rows{{"1", "16384", "WIN1251"}}));
  EXPECT_EQ(QueryRows(db, "SELECT COUNT(*) FROM TBJOURNALPOS"), (Rows{{"0"}}))
      << "db/journal.sql ran";
  // With number_search: unlike db/calls.sql alone, create also adds the columns of
  // db/callsearch.sql.
  ExpectCallTable(db, true);
  EXPECT_EQ(TablesWithoutCallId(db), Rows{});
  EXPECT_EQ(QueryRows(db, "SELECT COUNT(*) FROM TRACER_ROUTE_HOURS"), (Rows{{"0"}}))
      << "db/routekpi.sql ran";

  // The catalogues beside the program, which the tool also uses when it gets no --cfg. With other
  // ones, messages and tables might not match.
  const std::string cfg = TRACER_DIST_DIR "/CFG/";
  const ss7::Catalogue ss7Catalogue(cfg + "SS7/");
  const isdn::Catalogue isdnCatalogue(cfg + "ISDN/");
  StoreConfig config;
  config.db_file = db;
  config.db_user = "SYSDBA";
  config.db_pass = "masterkey";
  config.protocol = 0;
  // A comma follows each name, also the last, so splitting the list later gives an empty entry at
  // its end.
  std::string active;
  for (int i = 0; i < ss7Catalogue.Packets().Count(); ++i)
    active += ss7Catalogue.Packets().GetPacket(i).Name + ",";
  for (int i = 0; i < isdnCatalogue.Packets().Count(); ++i)
    active += isdnCatalogue.Packets().GetPacket(i).Name + ",";
  config.active_messages = active;

  FirebirdStore store(config);
  store.Init();
  // The id comes from the database and is needed for the records below; a value above 0 shows that
  // the controller given to create was found.
  const int id = store.GetControllerID("0011223344AA", "127.0.0.1");
  EXPECT_GT(id, 0);
  EXPECT_EQ(store.Connect(id, 1), 0);
  // Comes before the first Store and must succeed, or the many stores below would fail for this
  // one reason.
  ASSERT_EQ(store.LoadTableFields(), StoreResult::Ok);
  // ControllerID and LocalTime are left out because StoreEveryMessage adds them itself.
  const std::vector<const char*> common{"SignalType", "SystemType", "Milliseconds", "Direction",
                                        "Channel"};
  // The fixed lines differ by catalogue: SS7 records carry the point codes and the circuit, ISDN
  // records the call reference.
  std::vector<const char*> ss7_lines = common, isdn_lines = common;
  for (const char* name : {"OPC", "DPC", "SLS_SLC", "NetworkIndicator", "CIC"})
    ss7_lines.push_back(name);
  for (const char* name : {"CallReference__Value", "CallReference__Direction"})
    isdn_lines.push_back(name);

  EXPECT_EQ(StoreEveryMessage(store, ss7Catalogue.Packets(), id, ss7_lines, AddIsupFields),
            ss7Catalogue.Packets().Count());
  EXPECT_EQ(StoreEveryMessage(store, isdnCatalogue.Packets(), id, isdn_lines, AddQ931Fields),
            isdnCatalogue.Packets().Count());
  // The same records once more with every value bound as text (controller id + 1000): the
  // stored values are identical column for column.
  constexpr int kTextId = 1000;
  // Holds for the stores that follow; the records of the first pass are already written.
  store.SetTypedBinding(false);
  EXPECT_EQ(
      StoreEveryMessage(store, ss7Catalogue.Packets(), id + kTextId, ss7_lines, AddIsupFields),
      ss7Catalogue.Packets().Count());
  EXPECT_EQ(
      StoreEveryMessage(store, isdnCatalogue.Packets(), id + kTextId, isdn_lines, AddQ931Fields),
      isdnCatalogue.Packets().Count());
  // The store is ended before the tables are read through QueryRows.
  store.Done();
  for (const std::string& table : SplitCommaText(active)) {
    // Skips the empty entry after the last comma, which would otherwise ask for a table named only
    // TBMES_.
    if (table.empty()) continue;
    std::string columns;
    // The column list is read from the database, so a new column joins the comparison without a
    // change here.
    for (const auto& c : QueryRows(db,
                                   "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE "
                                   "RDB$RELATION_NAME = 'TBMES_" +
                                       table + "' ORDER BY RDB$FIELD_POSITION")) {
      // The one column that differs between the two copies by design.
      if (c[0] == "CONTROLLERID") continue;
      // The text form of a timestamp with its four decimals is 19 + 1 + 4 = 24 characters, so a
      // difference in the fraction of a second shows as well. The names are put in quotes because
      // LOCALTIME is also a word of SQL.
      columns += (columns.empty() ? "" : ", ") +
                 (c[0] == "LOCALTIME" ? std::string("CAST(\"LOCALTIME\" AS VARCHAR(24))")
                                      : "\"" + c[0] + "\"");
    }
    auto row_of = [&](int controller) {
      return QueryRows(db, "SELECT " + columns + " FROM TBMES_" + table +
                               " WHERE CONTROLLERID = " + std::to_string(controller));
    };
    const Rows typed = row_of(id);
    // Needed beside the comparison below: two empty results would be equal too.
    EXPECT_EQ(typed.size(), 1u) << table;
    EXPECT_EQ(typed, row_of(id + kTextId)) << table;
  }
  EXPECT_EQ(QueryRows(db, "SELECT CONNECTED FROM TBCONTROLLERS WHERE MAC = '0011223344AA'"),
            (Rows{{"1"}}));
  // One row from the typed pass and one from the text pass.
  EXPECT_EQ(QueryRows(db, "SELECT COUNT(*) FROM TBMES_Q931_SETUP"), (Rows{{"2"}}));
}

}  // namespace
}  // namespace tracer
