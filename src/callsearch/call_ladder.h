// A call's ladder: its header (numbers, times, outcome, cause, post-dial delay, hold time) and one
// arrow per message between the call's two sides, with its offset from the seizure and a short
// label ("IAM 1234567 -> 7654321", "REL cause 17 User busy"). The text form is plain ASCII
// columns and arrows that paste into a ticket; the call page draws the same model as SVG.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/call_row.h"
#include "callsearch/call_messages.h"
#include "callsearch/cause_texts.h"

namespace tracer::callsearch {

// How a number is shown (the HTTP pages mask all but the last digits); identity when empty.
using NumberShown = std::function<std::string(std::string_view)>;

struct LadderArrow {
  enum Way { LeftToRight, RightToLeft, Unknown } way = Unknown;
  int64_t offset_ms = 0;  // from the seizure (or the first message of a call without one)
  std::string label;
};

struct CallLadder {
  std::string left, right;  // the sides: ISUP calling (OPC) and called (DPC); Q.931 user, network
  std::vector<std::pair<std::string, std::string>> header;  // name, value
  std::vector<LadderArrow> arrows;                          // one per message, in order
};

CallLadder BuildLadder(const calls::CallRow& call, const std::vector<CallMessage>& messages,
                       const CauseTexts& causes, const NumberShown& show_number = {});

// A 14-bit ITU point code as 3-8-3: "0-12-4" for 100.
std::string PointCode383(int32_t pc);

// Whether a message column holds a dialled number (shown through NumberShown) or octets that may
// hold one (hidden where numbers are masked).
bool IsNumberColumn(std::string_view column);
bool MayHoldNumber(std::string_view column);

// The ladder as text: the header lines, then the two sides' names above their lanes and one line
// per message: offset, label, arrow.
std::string LadderText(const CallLadder& ladder);

}  // namespace tracer::callsearch
