/*
 * Collects the correlator's row changes and prints them as CSV. Apply runs on each Feed result
 * before the next Feed, which reuses that result, and keeps the newest state of a call under its
 * CALL_ID. WriteCsv then prints the header and passes the sorted copies from Rows one by one to
 * WriteCallCsvLine.
 */
#include "calls/call_csv.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/date_time.h"

namespace tracer::calls {

namespace {

// Text without a special character goes out unchanged; a"b,c becomes "a""b,c".
void WriteField(std::ostream& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out << text;
    return;
  }
  out << '"';
  for (char c : text) {
    if (c == '"') out << '"';
    out << c;
  }
  out << '"';
}

// An empty value writes nothing while a zero writes 0, so NULL and 0 stay distinct. The caller
// writes the commas.
template <class T>
void WriteNumber(std::ostream& out, const std::optional<T>& value) {
  if (value) out << *value;
}

void WriteTime(std::ostream& out, const std::optional<double>& value) {
  if (value) out << FormatCallTime(*value);
}

}  // namespace

// The 20 names must keep the order in which WriteCallCsvLine writes its fields.
std::string_view CallCsvHeader() {
  return "CALL_ID,PROTOCOL,NETWORKINDICATOR,OPC,DPC,CIC,CHANNEL,CALLREFERENCE,CALLINGNUMBER,"
         "CALLEDNUMBER,SEIZED,ALERTED,ANSWERED,RELEASED,ENDED,RELEASECAUSE,RELEASELOCATION,"
         "RELEASEDBY,OUTCOME,MESSAGES";
}

std::string FormatCallTime(double dayNumber) {
  const LocalDateTime t = FromDayNumber(dayNumber);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

void WriteCallCsvLine(std::ostream& out, const CallRow& row) {
  out << row.callId << ',' << ProtocolName(row.protocol) << ',';
  WriteNumber(out, row.networkIndicator);
  out << ',';
  WriteNumber(out, row.opc);
  out << ',';
  WriteNumber(out, row.dpc);
  out << ',';
  WriteNumber(out, row.cic);
  out << ',';
  WriteNumber(out, row.channel);
  out << ',';
  WriteNumber(out, row.callReference);
  out << ',';
  if (row.callingNumber) WriteField(out, *row.callingNumber);
  out << ',';
  if (row.calledNumber) WriteField(out, *row.calledNumber);
  // Each time brings its own leading comma, so none follows the called number above.
  for (const auto* time : {&row.seized, &row.alerted, &row.answered, &row.released, &row.ended}) {
    out << ',';
    WriteTime(out, *time);
  }
  out << ',';
  WriteNumber(out, row.releaseCause);
  out << ',';
  WriteNumber(out, row.releaseLocation);
  out << ',';
  if (row.releasedBy) out << ReleasedByName(*row.releasedBy);
  out << ',' << OutcomeName(row.outcome) << ',' << row.messages << '\n';
}

// A change carries the whole row, so insert and update are the same overwrite; results must arrive
// in feed order or an older state would win.
void CallTable::Apply(const CorrelationResult& result) {
  for (const CallChange& change : result.changes)
    rows_.insert_or_assign(change.row.callId, change.row);
}

std::vector<CallRow> CallTable::Rows() const {
  std::vector<CallRow> rows;
  rows.reserve(rows_.size());
  for (const auto& [id, row] : rows_) rows.push_back(row);
  // The map has no useful order; the unique CALL_ID as last key makes the output repeatable.
  std::sort(rows.begin(), rows.end(), [](const CallRow& a, const CallRow& b) {
    if (a.seized.has_value() != b.seized.has_value()) return !a.seized.has_value();
    // Compares full day numbers, so calls that print the same millisecond can still differ here.
    if (a.seized && *a.seized != *b.seized) return *a.seized < *b.seized;
    return a.callId < b.callId;
  });
  return rows;
}

void CallTable::WriteCsv(std::ostream& out) const {
  out << CallCsvHeader() << '\n';
  for (const CallRow& row : Rows()) WriteCallCsvLine(out, row);
}

}  // namespace tracer::calls
