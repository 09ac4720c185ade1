// The call search statement and its execution.
#include "callsearch/call_search.h"

#include "callsearch/number_digits.h"
#include "store/day_time.h"

namespace tracer::callsearch {

namespace {

// One number column pair's match, answered by its (last digit, SEIZED) index within the
// window: "(<sfx> = ? AND SEIZED >= ? AND SEIZED < ? AND (<rev> STARTING WITH ? OR <rev> IN
// (?, ...)))". The IN list holds the reversed prefixes, for a stored number shorter than the
// searched one.
void AddNumberMatch(std::string_view prefix, const std::string& digits, const CallFilter& f,
                    SearchStatement& s) {
  const std::string reversed = ReversedDigits(digits);
  const std::string sfx = std::string(prefix) + "SFX";
  const std::string rev = std::string(prefix) + "REV";
  s.sql += "(" + sfx + " = ? AND SEIZED >= ? AND SEIZED < ? AND (" + rev + " STARTING WITH ?";
  s.params.emplace_back(reversed.substr(0, kSuffixKeyDigits));
  s.params.emplace_back(f.from);
  s.params.emplace_back(f.to);
  s.params.emplace_back(reversed);
  const std::vector<std::string> shorter = ShorterKeys(reversed);
  if (!shorter.empty()) {
    s.sql += " OR " + rev + " IN (";
    for (size_t i = 0; i < shorter.size(); ++i) {
      s.sql += i ? ", ?" : "?";
      s.params.emplace_back(shorter[i]);
    }
    s.sql += ")";
  }
  s.sql += "))";
}

void AddEquals(std::string_view column, const std::optional<int32_t>& value, SearchStatement& s) {
  if (!value) return;
  s.sql += " AND " + std::string(column) + " = ?";
  s.params.emplace_back(int64_t{*value});
}

// "2026-12-15 10:00:00.1230" (the engine's text of a timestamp) as "2026-12-15T10:00:00.123".
std::string IsoTime(std::string text) {
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  if (text.size() == 24) text.pop_back();
  return text;
}

}  // namespace

const std::vector<CallColumn>& ResultColumns() {
  static const std::vector<CallColumn> columns{
      {"CALL_ID", CallColumn::Integer},
      {"CONTROLLER_ID", CallColumn::Integer},
      {"PROTOCOL", CallColumn::Text},
      {"NETWORKINDICATOR", CallColumn::Integer},
      {"OPC", CallColumn::Integer},
      {"DPC", CallColumn::Integer},
      {"CIC", CallColumn::Integer},
      {"CHANNEL", CallColumn::Integer},
      {"CALLREFERENCE", CallColumn::Integer},
      {"CALLINGNUMBER", CallColumn::Text, true},
      {"CALLEDNUMBER", CallColumn::Text, true},
      {"SEIZED", CallColumn::Time},
      {"ALERTED", CallColumn::Time},
      {"ANSWERED", CallColumn::Time},
      {"RELEASED", CallColumn::Time},
      {"ENDED", CallColumn::Time},
      {"RELEASECAUSE", CallColumn::Integer},
      {"RELEASELOCATION", CallColumn::Integer},
      {"RELEASEDBY", CallColumn::Text},
      {"OUTCOME", CallColumn::Text},
      {"MESSAGES", CallColumn::Integer},
  };
  return columns;
}

SearchStatement BuildSearch(const CallFilter& f) {
  SearchStatement s;
  s.sql = "SELECT ";
  bool first = true;
  for (const CallColumn& c : ResultColumns()) {
    s.sql += first ? "" : ", ";
    first = false;
    if (c.kind == CallColumn::Time)
      s.sql += "CAST(" + std::string(c.name) + " AS VARCHAR(24))";
    else
      s.sql += std::string(c.name);
  }
  // With a number, the (last digit, SEIZED) indexes find the rows within the window and the
  // outer window only filters them ("SEIZED + 0" keeps the optimizer from reading the whole window
  // by the SEIZED index as well); without one, the window is read by the SEIZED index.
  const bool by_number = f.number || f.calling || f.called;
  s.sql += by_number ? " FROM TBCALLS WHERE SEIZED + 0 >= ? AND SEIZED + 0 < ?"
                     : " FROM TBCALLS WHERE SEIZED >= ? AND SEIZED < ?";
  s.params.emplace_back(f.from);
  s.params.emplace_back(f.to);
  if (f.number) {
    s.sql += " AND (";
    AddNumberMatch("CALLING", *f.number, f, s);
    s.sql += " OR ";
    AddNumberMatch("CALLED", *f.number, f, s);
    s.sql += ")";
  }
  if (f.calling) {
    s.sql += " AND ";
    AddNumberMatch("CALLING", *f.calling, f, s);
  }
  if (f.called) {
    s.sql += " AND ";
    AddNumberMatch("CALLED", *f.called, f, s);
  }
  if (f.outcome) {
    s.sql += " AND OUTCOME = ?";
    s.params.emplace_back(*f.outcome);
  }
  if (f.protocol) {
    s.sql += " AND PROTOCOL = ?";
    s.params.emplace_back(*f.protocol);
  }
  AddEquals("RELEASECAUSE", f.cause, s);
  AddEquals("OPC", f.opc, s);
  AddEquals("DPC", f.dpc, s);
  AddEquals("CIC", f.cic, s);
  if (f.min_pdd_ms) {
    s.sql += " AND DATEDIFF(MILLISECOND FROM SEIZED TO COALESCE(ALERTED, ANSWERED)) >= ?";
    s.params.emplace_back(*f.min_pdd_ms);
  }
  if (f.min_duration_s) {
    s.sql += " AND DATEDIFF(MILLISECOND FROM ANSWERED TO COALESCE(RELEASED, ENDED)) >= ?";
    s.params.emplace_back(*f.min_duration_s * 1000);
  }
  // The engine's index statistics date from the table's creation (empty), so left to itself it
  // may take the SEIZED index for a number search and read the whole window: the plan is named.
  if (by_number) {
    std::string indexes;
    if (f.number || f.calling) indexes += "IXCALLS_CALLINGSFX";
    if (f.number || f.called)
      indexes += indexes.empty() ? "IXCALLS_CALLEDSFX" : ", IXCALLS_CALLEDSFX";
    s.sql += " PLAN SORT (TBCALLS INDEX (" + indexes + "))";
  }
  s.sql += " ORDER BY SEIZED DESC, CALL_ID DESC ROWS ?";
  s.params.emplace_back(int64_t{f.limit});
  return s;
}

std::vector<CallRow> SearchCalls(fb::Attachment& attachment, const CallFilter& filter) {
  const SearchStatement search = BuildSearch(filter);
  fb::Transaction tra;
  tra.Start(attachment, fb::ReadCommittedNoWaitTpb());
  fb::Statement stmt;
  stmt.Prepare(attachment, tra, search.sql);
  std::vector<fb::ParamType> types;
  std::vector<unsigned> sizes;
  for (const SearchStatement::Value& v : search.params) {
    types.push_back(std::holds_alternative<int64_t>(v)       ? fb::ParamType::Int64
                    : std::holds_alternative<std::string>(v) ? fb::ParamType::Text
                                                             : fb::ParamType::Timestamp);
    sizes.push_back(std::holds_alternative<std::string>(v)
                        ? static_cast<unsigned>(std::get<std::string>(v).size())
                        : 0u);
  }
  fb::MessageBuffer input = stmt.MakeInput(types, sizes);
  for (unsigned i = 0; i < search.params.size(); ++i) {
    const SearchStatement::Value& v = search.params[i];
    if (const auto* n = std::get_if<int64_t>(&v))
      input.SetInt64(i, *n);
    else if (const auto* t = std::get_if<std::string>(&v))
      input.SetText(i, *t);
    else
      input.SetTimestamp(i, DayNumberToTimestamp(std::get<double>(v)));
  }
  fb::MessageBuffer output = stmt.MakeOutput();
  std::vector<CallRow> rows;
  {
    fb::Cursor cursor;
    cursor.Open(stmt, tra, &input, output);
    const std::vector<CallColumn>& columns = ResultColumns();
    while (cursor.Fetch(output)) {
      CallRow& row = rows.emplace_back(columns.size());
      for (unsigned c = 0; c < columns.size(); ++c) {
        if (output.IsNull(c)) continue;
        std::string text = output.GetText(c);
        row[c] = columns[c].kind == CallColumn::Time ? IsoTime(std::move(text)) : std::move(text);
      }
    }
  }
  tra.Commit();
  return rows;
}

}  // namespace tracer::callsearch
