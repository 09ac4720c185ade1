// tracer-decode as a program: records from frame files and standard input, JSON output,
// reporting of bad lines, and the exit code of a catalogue that fails to load.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ss7/test_helpers.h"
#include "tools/decode_run.h"

namespace tracer {
namespace {

// The tests run the tool through Decode, which takes a command line and optional standard input
// and gives back exit code, standard output and standard error. Records splits the text output
// into records of Name=Value lines, and the checks pick lines by record and position. The first
// test pins the order of the leading lines, on which the index checks of the others depend. JSON
// output is checked as raw text instead.
const std::string kCfg = "--cfg " TRACER_SOURCE_DIR "/CFG ";
const std::string kCall = TRACER_TESTDATA_DIR "/isup-call-m2ua.hex";

TEST(TracerDecode, RecordsOfARealCall) {
  const ToolRun run = Decode(kCfg + kCall);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto records = Records(run.out);
  ASSERT_EQ(records.size(), 6u);
  const char* names[] = {"ControllerID", "LocalTime", "SignalType",       "SystemType",
                         "Milliseconds", "Direction", "Channel",          "OPC",
                         "DPC",          "SLS_SLC",   "NetworkIndicator", "CIC",
                         "Table"};
  // Only the part before '=' is compared, so the loop fixes the order and the checks after it fix
  // values, such as index 12 for Table.
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(records[0][i].substr(0, records[0][i].find('=')), names[i]);
  }
  EXPECT_EQ(records[0][0], "ControllerID=0");
  EXPECT_EQ(records[0][12], "Table=IAM");
  EXPECT_EQ(records[1][4], "Milliseconds=1000");
  EXPECT_EQ(records[4][12], "Table=REL");
  // Found by content, because the position of a parameter line depends on the parameters decoded
  // before it.
  EXPECT_NE(std::find(records[4].begin(), records[4].end(), "CauseIndicators__CauseValue=16"),
            records[4].end());
}

TEST(TracerDecode, StandardInputSkipsCommentsAndReportsBadLines) {
  const std::string input =
      "# comment\n"
      "\n"
      "01 00 00 00 00 00 01 00 00 81 01 80 00 80 11 20 AA BB\n"
      "01 00 zz\n"
      "010000000000010000C5000000000500FE\n"  // packed digits, unknown message type
      "01 0\n"
      "01 02 03\n"
      "00 00 00 00 00 00 01 00 00\n"                    // heartbeat: no record
      "05 00 00 00 00 00 01 00 00 01 00 02 00 03 00\n"  // start information: no record
      "   \t\n"
      "01 00 00 00 00 00 02 00 00 08 02 80 05 05\n";  // ISDN frame
  const ToolRun run = Decode(kCfg + "-", input);
  // Bad lines are reported on standard error and do not make the run fail.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("<stdin>:4: not a hex frame"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("<stdin>:6: not a hex frame"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("<stdin>:7: frame shorter"), std::string::npos) << run.err;
  const auto records = Records(run.out);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0][10], "NetworkIndicator=2");
  EXPECT_EQ(records[0][11], "Descr=SLTM");
  EXPECT_EQ(records[1].back(), "Descr3=Message Dump: 05 00 FE ");
  EXPECT_EQ(records[1][records[1].size() - 2], "Descr2=Error: Unknown Message Type: 0xFE");
  // Skips the seven lines from ControllerID to Channel and compares the whole rest. The call
  // reference octets 80 05 give direction 1 from the top bit and value 5 from the others.
  const std::vector<std::string> isdn(records[2].begin() + 7, records[2].end());
  EXPECT_EQ(isdn, (std::vector<std::string>{"CallReference__Value=5", "CallReference__Direction=1",
                                            "Table=Q931_SETUP"}));
}

TEST(TracerDecode, JsonObjectPerRecord) {
  const ToolRun run =
      Decode(kCfg + "--json", "01 00 00 00 00 00 01 00 00 81 01 80 00 80 11 20 AA BB\n");
  EXPECT_EQ(run.exitCode, 0);
  // The prefix stops where the value of LocalTime begins, so that value is not compared.
  const std::string prefix = "{\"ControllerID\":\"0\",\"LocalTime\":\"";
  ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
  const size_t rest = run.out.find("\",\"SignalType\":\"1\",\"SystemType\":\"1\"");
  EXPECT_NE(rest, std::string::npos);
  EXPECT_NE(run.out.find("\"SLTM, Signalling Link Test Message.Pattern\":\"20 AA BB \"}\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
}

TEST(TracerDecode, CatalogueErrorEndsWithCodeThree) {
  testing::TempFolder cfg;
  cfg.Write("SS7/Parameters.ini", "[Codes]\nBroken=x\n");
  testing::TempFolder isdnOnly;
  isdnOnly.Write("ISDN/Parameters.ini", "[Codes]\nP=1\n");
  // The folder has no SS7 part, so the error must come from the ISDN catalogue.
  isdnOnly.Write("ISDN/P", "[.NoBit]\nType=Integer\n");
  const ToolRun isdnRun = Decode("--cfg " + isdnOnly.Dir() + " " + kCall);
  EXPECT_EQ(isdnRun.exitCode, 3);
  EXPECT_NE(isdnRun.err.find("Bit number missing"), std::string::npos) << isdnRun.err;
  const ToolRun run = Decode("--cfg " + cfg.Dir() + " " + kCall);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("'x' is not a valid integer value"), std::string::npos) << run.err;
}

TEST(TracerDecode, DefaultCatalogueBesideTheProgramAndMissingFile) {
  // The good file comes first: its six records are still written although the missing one makes
  // the exit code 2.
  const ToolRun run = Decode(kCall + " /nonexistent/frames.hex");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("/nonexistent/frames.hex"), std::string::npos);
  EXPECT_EQ(Records(run.out).size(), 6u);
}

}  // namespace
}  // namespace tracer
