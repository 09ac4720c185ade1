// tracer-calls run against a real embedded database: `search` prints the calls that match as a
// table or as CSV (golden text), `ladder` a call's messages (golden text), both find the database
// by --db or by the instance's settings, and name what is wrong (a bad filter, a missing section,
// an unknown call) with its exit code.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "store_fixture.h"
#include "support/command_output.h"

namespace tracer {
namespace {

using testing::RunCommand;
using testing::TempDir;

// Runs tracer-calls as a shell command and compares its exit code and output with fixed text. The
// suite builds one database from the schema scripts, kCalls and kMessages; the tests only read it,
// so they do not depend on their order. Call 7 is an ISUP call with messages for the ladder, while
// call 8 is a Q931 call that has no message rows. The expected texts repeat these rows down to the
// column widths, so a changed row has to be changed there as well.
constexpr const char* kCalls = R"(
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, OPC, DPC, CIC, CALLINGNUMBER, CALLEDNUMBER, SEIZED,
  RELEASED, RELEASECAUSE, RELEASEDBY, OUTCOME, MESSAGES) VALUES
  (7, 'ISUP', 100, 200, 6, '4930111111', '49301234567', '2026-12-15 10:05:00',
   '2026-12-15 10:05:01.25', 17, 'CALLED', 'BUSY', 4);
INSERT INTO TBCALLS (CALL_ID, PROTOCOL, CHANNEL, CALLREFERENCE, CALLINGNUMBER, CALLEDNUMBER,
  SEIZED, OUTCOME, MESSAGES) VALUES
  (8, 'Q931', 3, 17, '5550000', '301234567', '2026-12-15 10:06:00', 'OPEN', 1);
)";

// Message tables with the columns the ladder reads, and call 7's four messages (with a message
// of another call between them).
constexpr const char* kMessages = R"(
CREATE TABLE TBMES_IAM ("LOCALTIME" TIMESTAMP, "DIRECTION" SMALLINT, "OPC" INTEGER, "DPC" INTEGER,
  "CIC" INTEGER, "CALLINGPARTYNUMBER__DIGITS" VARCHAR(40), "CALLEDPARTYNUMBER__DIGITS" VARCHAR(40),
  "CALL_ID" BIGINT, "RAWFRAME" BLOB SUB_TYPE 0);
CREATE INDEX IXMES_IAM ON TBMES_IAM ("LOCALTIME");
CREATE TABLE TBMES_SAM ("LOCALTIME" TIMESTAMP, "DIRECTION" SMALLINT, "OPC" INTEGER, "DPC" INTEGER,
  "CIC" INTEGER, "SUBSEQUENTNUMBER__DIGITS" VARCHAR(40), "CALL_ID" BIGINT);
CREATE INDEX IXMES_SAM ON TBMES_SAM ("LOCALTIME");
CREATE TABLE TBMES_REL ("LOCALTIME" TIMESTAMP, "DIRECTION" SMALLINT, "OPC" INTEGER, "DPC" INTEGER,
  "CIC" INTEGER, "CAUSEINDICATORS__CAUSEVALUE" SMALLINT, "CALL_ID" BIGINT);
CREATE INDEX IXMES_REL ON TBMES_REL ("LOCALTIME");
CREATE TABLE TBMES_RLC ("LOCALTIME" TIMESTAMP, "DIRECTION" SMALLINT, "OPC" INTEGER, "DPC" INTEGER,
  "CIC" INTEGER, "CALL_ID" BIGINT);
CREATE INDEX IXMES_RLC ON TBMES_RLC ("LOCALTIME");
INSERT INTO TBMES_IAM VALUES ('2026-12-15 10:05:00', 0, 100, 200, 6, '4930111111', '4930123', 7,
  X'0100');
INSERT INTO TBMES_SAM VALUES ('2026-12-15 10:05:00.35', 0, 100, 200, 6, '4567', 7);
INSERT INTO TBMES_IAM VALUES ('2026-12-15 10:05:00.5', 0, 100, 200, 9, '1', '2', NULL, NULL);
INSERT INTO TBMES_REL VALUES ('2026-12-15 10:05:01.25', 1, 200, 100, 6, 17, 7);
INSERT INTO TBMES_RLC VALUES ('2026-12-15 10:05:01.3', 0, 100, 200, 6, 7);
)";

class TracerCallsTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The folder has to exist before Db() is called, because Db()
  // takes its path from dir_.
  static void SetUpTestSuite() {
    dir_ = new TempDir("tracercalls");
    const auto db = std::filesystem::path(TRACER_SOURCE_DIR) / "db";
    // Scripts are listed in dependency order: kCalls inserts into TBCALLS without creating it, so
    // it follows the schema, whereas kMessages creates its own tables.
    testing::CreateDatabase(
        Db(),
        {testing::CallsSql(), testing::ReadTextFile(db / "callsearch.sql"), kCalls, kMessages});
  }
  // Db() must not be used after this point, since it goes through dir_.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("calls.fdb"); }
  // The arguments become part of a command line, so a value with spaces needs its own quotes, as
  // in '+49 30 1234567'. The `out` of the result also holds the error messages the tests compare.
  static testing::CommandRun Calls(const std::string& args) {
    return RunCommand(std::string(TRACER_DIST_DIR) + "/tracer-calls " + args);
  }

  static TempDir* dir_;
};

TempDir* TracerCallsTest::dir_ = nullptr;

// Begins with a space so that it can be appended to a command. The range from midnight to midnight
// covers both calls, seized at 10:05 and 10:06.
const std::string kDay = " --from 2026-12-15T00:00:00 --to 2026-12-16T00:00:00";

TEST_F(TracerCallsTest, SearchPrintsCsvOrATable) {
  // The number is written with a plus sign and spaces, yet finds 49301234567 and also 301234567,
  // the same number stored without its country code.
  testing::CommandRun run =
      Calls("--db " + Db() + " search --number '+49 30 1234567' --csv" + kDay);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The later call comes first. Columns without a value stay empty, there is no closing count as
  // in the table, and the stored 10:05:01.25 is printed with three decimals as .250.
  EXPECT_EQ(run.out,
            "CALL_ID,CONTROLLER_ID,PROTOCOL,NETWORKINDICATOR,OPC,DPC,CIC,CHANNEL,CALLREFERENCE,"
            "CALLINGNUMBER,CALLEDNUMBER,SEIZED,ALERTED,ANSWERED,RELEASED,ENDED,RELEASECAUSE,"
            "RELEASELOCATION,RELEASEDBY,OUTCOME,MESSAGES\n"
            "8,,Q931,,,,,3,17,5550000,301234567,2026-12-15T10:06:00.000,,,,,,,,OPEN,1\n"
            "7,,ISUP,,100,200,6,,,4930111111,49301234567,2026-12-15T10:05:00.000,,,2026-12-15T10:"
            "05:01.250,,17,,CALLED,BUSY,4\n");

  // Call 7 is BUSY, but a missing post-dial delay does not count as 0 ms, so even a minimum of 0
  // leaves it out.
  run = Calls("--db " + Db() + " search --outcome busy --min-pdd-ms 0 --limit 5" + kDay);
  EXPECT_EQ(run.exit_code, 0) << run.out;  // no alerting or answer: no post-dial delay
  // Finding nothing is a success: exit code 0, the header line and "0 calls".
  EXPECT_EQ(run.out,
            "CALL_ID  CONTROLLER_ID  PROTOCOL  NETWORKINDICATOR  OPC  DPC  CIC  CHANNEL  "
            "CALLREFERENCE  CALLINGNUMBER  CALLEDNUMBER  SEIZED  ALERTED  ANSWERED  RELEASED  "
            "ENDED  RELEASECAUSE  RELEASELOCATION  RELEASEDBY  OUTCOME  MESSAGES\n"
            "0 calls\n");

  // Selects call 7 alone, as call 8 has no CIC.
  run = Calls("--db " + Db() + " search --cic 6" + kDay);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Columns are as wide as their longest value or heading, numbers to the right and text to the
  // left, with "-" for a missing value. The closing line says "1 call" in the singular.
  EXPECT_EQ(
      run.out,
      "CALL_ID  CONTROLLER_ID  PROTOCOL  NETWORKINDICATOR  OPC  DPC  CIC  CHANNEL  CALLREFERENCE  "
      "CALLINGNUMBER  CALLEDNUMBER  SEIZED                   ALERTED  ANSWERED  RELEASED        "
      "         ENDED  RELEASECAUSE  RELEASELOCATION  RELEASEDBY  OUTCOME  MESSAGES\n"
      "      7              -  ISUP                     -  100  200    6        -              -  "
      "4930111111     49301234567   2026-12-15T10:05:00.000  -        -         2026-12-15T10:05:"
      "01.250  -                17                -  CALLED      BUSY            4\n"
      "1 call\n");
}

TEST_F(TracerCallsTest, LadderPrintsTheCallsMessages) {
  testing::CommandRun run = Calls("--db " + Db() + " ladder 7");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Offsets count from 10:05:00, so the SAM stored at 10:05:00.35 is at +350 ms. The REL goes from
  // 200 to 100, hence its arrow to the left. Point codes are also shown split 3-8-3: 100 = 12 * 8
  // + 4 is 0-12-4. The IAM row for CIC 9 has no CALL_ID and must not appear. The called number in
  // the head is the IAM's 4930123 followed by the SAM's 4567.
  EXPECT_EQ(run.out, R"(Call:             7 ISUP, CIC 6, OPC 100 (0-12-4) -> DPC 200 (0-25-0)
Calling:          4930111111
Called:           49301234567
Seized:           2026-12-15 10:05:00.000
Alerted:          -
Answered:         -
Released:         2026-12-15 10:05:01.250
Ended:            -
Outcome:          BUSY
Cause:            17 User busy, released by CALLED
Post-dial delay:  -
Hold time:        -
Messages:         4

                               100 (0-12-4)             200 (0-25-0)
                                     |                        |
   +0 ms  IAM 4930111111 -> 4930123  |----------------------->|
 +350 ms  SAM 4567                   |----------------------->|
+1250 ms  REL cause 17 User busy     |<-----------------------|
+1300 ms  RLC                        |----------------------->|
)");
  run = Calls("--db " + Db() + " ladder 12345");
  // An unknown call has its own exit code, apart from the 1 and 2 expected for bad settings and
  // bad filters below.
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "tracer-calls: no call 12345 in " + Db() + "\n");
  run = Calls("--db " + Db() + " ladder");
  EXPECT_NE(run.exit_code, 0);
}

TEST_F(TracerCallsTest, FindsTheDatabaseOfAnInstanceOrSaysWhatIsWrong) {
  const std::string ini = dir_->file("tracer.ini");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before tracer-calls reads it. Instance 2 reads the section [Tracer2].
  std::ofstream(ini) << "[Tracer2]\nDBFile=" << Db() << "\nDBUser=SYSDBA\n";
  testing::CommandRun run = Calls("--settings " + ini + " -i 2 search --csv --cic 6" + kDay);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The leading newline ties the match to the start of a row after the header.
  EXPECT_NE(run.out.find("\n7,,ISUP,"), std::string::npos) << run.out;
  run = Calls("--settings " + ini + " -i 2 ladder 7");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // RLC stands in a message row and not in the head of the ladder, so finding it shows that the
  // messages were read too.
  EXPECT_NE(run.out.find("  RLC  "), std::string::npos) << run.out;

  // Settings that cannot be used end with 1, a filter value out of range with 2. The number 0012
  // keeps two digits once its leading zeros are gone, short of the four required.
  const struct {
    std::string args;
    int exit_code;
    std::string out;
  } cases[] = {
      {"--settings " + ini + " -i 3 search", 1,
       "tracer-calls: " + ini + ": no section [Tracer3] (instance 3)\n"},
      {"--settings " + dir_->file("none.ini") + " search", 1,
       "tracer-calls: settings file " + dir_->file("none.ini") + " not found\n"},
      {"--db " + Db() + " search --cause 300", 2, "tracer-calls: cause=300: must be 0 to 127\n"},
      {"--db " + Db() + " search --number 0012", 2,
       "tracer-calls: number=0012: needs at least 4 digits after leading zeros\n"},
  };
  for (const auto& c : cases) {
    run = Calls(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
  run = Calls("--db " + dir_->file("missing.fdb") + " search");
  EXPECT_EQ(run.exit_code, 1);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(run.out.rfind("tracer-calls: ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace tracer
