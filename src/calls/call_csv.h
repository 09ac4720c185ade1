// The calls of an offline run as CSV (tracer-decode --calls): the correlator's changes are
// gathered into one row per call, written after the last message.
//
// Columns: the call table's, without CONTROLLER_ID. Rows in SEIZED order (equal times in
// CALL_ID order); calls whose IAM or SETUP was not seen (SEIZED empty) come first, in CALL_ID
// order, since they began before the capture did. Times as "YYYY-MM-DD HH:MM:SS.mmm", NULL as
// an empty field; a field holding a comma, quote or line break is quoted, quotes doubled.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calls/call_correlator.h"
#include "calls/call_row.h"

namespace tracer::calls {

// "CALL_ID,PROTOCOL,...,MESSAGES"
std::string_view CallCsvHeader();
void WriteCallCsvLine(std::ostream& out, const CallRow& row);
std::string FormatCallTime(double dayNumber);  // "2025-12-09 12:00:00.000"

class CallTable {
 public:
  void Apply(const CorrelationResult& result);
  // The rows in output order.
  std::vector<CallRow> Rows() const;
  void WriteCsv(std::ostream& out) const;

 private:
  std::unordered_map<int64_t, CallRow> rows_;
};

}  // namespace tracer::calls
