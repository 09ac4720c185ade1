// tracer-decode --calls on the call scenario table (tests/calls/call_scenarios.h): the frames of
// every scenario, placed side by side, in one hex file; the CSV holds every call of the table,
// each line equal to the table's row. Hex input has no packet times: every record takes the
// --local-time given, so each time that the table sets is that time, and the calls come in
// SEIZED order as the equal times leave it: those whose seizure was not seen first, then by
// CALL_ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "call_scenarios.h"
#include "common/hex_string.h"
#include "scenario_frames.h"
#include "tools/decode_run.h"

namespace tracer {
namespace {

using calls::CallRow;
using calls::test::PlacedScenario;

std::string Join(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : ",") + field;
  return line;
}

TEST(TracerDecodeCalls, CsvHoldsTheScenarioTableRows) {
  const std::vector<PlacedScenario> runs = calls::test::PlaceAllScenarios(0);
  testing::TempFolder folder;
  std::string hex;
  for (const PlacedScenario& run : runs) {
    hex += std::string("# ") + run.scenario.name + "\n";
    for (const auto& frame : run.frames) hex += HexText(frame.bytes, true) + "\n";
  }
  folder.Write("scenarios.hex", hex);
  const ToolRun tool = Decode("--cfg " TRACER_SOURCE_DIR "/CFG --calls --local-time 46000.5 " +
                              folder.Dir() + "scenarios.hex");
  ASSERT_EQ(tool.exitCode, 0) << tool.err;
  EXPECT_EQ(tool.err, "");

  std::istringstream out(tool.out);
  std::string header, line;
  std::getline(out, header);
  EXPECT_EQ(header,
            "CALL_ID,PROTOCOL,NETWORKINDICATOR,OPC,DPC,CIC,CHANNEL,CALLREFERENCE,CALLINGNUMBER,"
            "CALLEDNUMBER,SEIZED,ALERTED,ANSWERED,RELEASED,ENDED,RELEASECAUSE,RELEASELOCATION,"
            "RELEASEDBY,OUTCOME,MESSAGES");
  std::vector<int64_t> order;
  std::map<int64_t, std::string> lines;
  while (std::getline(out, line)) {
    const int64_t id = std::stoll(line.substr(0, line.find(',')));
    order.push_back(id);
    lines[id] = line;
  }

  std::vector<const CallRow*> rows;
  for (const PlacedScenario& run : runs) {
    SCOPED_TRACE(run.scenario.name);
    for (const CallRow& row : run.scenario.rows) {
      rows.push_back(&row);
      // The CSV leaves out CONTROLLER_ID and the two columns after MESSAGES.
      std::vector<std::string> fields = calls::test::ColumnTexts(
          row, [](double) { return std::string("2025-12-09 12:00:00.000"); }, "");
      fields.resize(fields.size() - 2);
      fields.erase(fields.begin() + 1);
      EXPECT_EQ(lines[row.callId], Join(fields));
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CallRow* a, const CallRow* b) { return !a->seized && b->seized; });
  std::vector<int64_t> expectedOrder;
  for (const CallRow* row : rows) expectedOrder.push_back(row->callId);
  EXPECT_EQ(order, expectedOrder);
}

}  // namespace
}  // namespace tracer
