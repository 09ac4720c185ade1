// Reading a call's messages back: the message tables with CALL_ID from the system tables, one
// statement per table bounded by the call's time window, then one merge into receive order.
#include "callsearch/call_messages.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/int_conv.h"
#include "store/call_row_read.h"
#include "store/day_time.h"

namespace tracer::callsearch {

namespace {

constexpr std::string_view kTablePrefix = "TBMES_";

// One column of a message table, and how it is selected.
struct TableColumn {
  std::string name;
  enum Kind { Plain, Time, Frame, AsText } kind;
};

struct MessageTable {
  std::string name;
  std::vector<TableColumn> columns;
};

// RDB$FIELDS.RDB$FIELD_TYPE codes.
constexpr int kSmallInt = 7, kInteger = 8, kBigInt = 16, kChar = 14, kVarChar = 37, kTimestamp = 35,
              kBlob = 261;

// Every TBMES_ table with both CALL_ID and LOCALTIME, with its columns in table order.
constexpr const char* kTablesSql =
    "SELECT TRIM(F.RDB$RELATION_NAME), TRIM(F.RDB$FIELD_NAME), T.RDB$FIELD_TYPE, "
    "COALESCE(T.RDB$FIELD_SCALE, 0) "
    "FROM RDB$RELATION_FIELDS F "
    "JOIN RDB$FIELDS T ON T.RDB$FIELD_NAME = F.RDB$FIELD_SOURCE "
    "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = F.RDB$RELATION_NAME "
    "WHERE R.RDB$RELATION_NAME STARTING WITH 'TBMES_' AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
    "AND R.RDB$VIEW_BLR IS NULL "
    "AND EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS C WHERE C.RDB$RELATION_NAME = "
    "R.RDB$RELATION_NAME AND C.RDB$FIELD_NAME = 'CALL_ID') "
    "AND EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS C WHERE C.RDB$RELATION_NAME = "
    "R.RDB$RELATION_NAME AND C.RDB$FIELD_NAME = 'LOCALTIME') "
    "ORDER BY F.RDB$RELATION_NAME, F.RDB$FIELD_POSITION";

std::vector<MessageTable> MessageTables(fb::Attachment& att, fb::Transaction& tra) {
  fb::Statement stmt;
  stmt.Prepare(att, tra, kTablesSql);
  fb::MessageBuffer out = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, tra, nullptr, out);
  std::vector<MessageTable> tables;
  while (cursor.Fetch(out)) {
    std::string table = out.GetText(0);
    if (tables.empty() || tables.back().name != table) tables.push_back({std::move(table), {}});
    const int type = static_cast<int>(out.GetInt(2).value_or(0));
    const int64_t scale = out.GetInt(3).value_or(0);
    TableColumn column{out.GetText(1), TableColumn::Plain};
    if (column.name == "RAWFRAME" && type == kBlob)
      column.kind = TableColumn::Frame;
    else if (type == kBlob)
      continue;  // no other blob is part of a message row
    else if (type == kTimestamp)
      column.kind = TableColumn::Time;
    else if (scale != 0 || (type != kSmallInt && type != kInteger && type != kBigInt &&
                            type != kChar && type != kVarChar))
      column.kind = TableColumn::AsText;
    tables.back().columns.push_back(std::move(column));
  }
  return tables;
}

std::string Quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The call's time window: messages at or after `from` and at or before `to` (either may be open).
struct Window {
  std::optional<double> from, to;
};

// One statement per table: its columns, the rows of the call within the window. The window is
// what the LOCALTIME index answers; CALL_ID only filters the few rows it gives. An open end of
// the window is bound as the first or last time the engine knows, so that one statement serves
// every call.
std::string SelectSql(const MessageTable& table) {
  std::string sql = "SELECT CAST(\"LOCALTIME\" AS VARCHAR(24))";
  for (const TableColumn& c : table.columns) {
    switch (c.kind) {
      case TableColumn::Plain:
      case TableColumn::Frame:
        sql += ", " + Quoted(c.name);
        break;
      case TableColumn::Time:
        sql += ", CAST(" + Quoted(c.name) + " AS VARCHAR(24))";
        break;
      case TableColumn::AsText:
        sql += ", CAST(" + Quoted(c.name) + " AS VARCHAR(64))";
        break;
    }
  }
  return sql + " FROM " + Quoted(table.name) +
         " WHERE \"CALL_ID\" = ? AND \"LOCALTIME\" >= ? AND \"LOCALTIME\" <= ?";
}

// 0001-01-01 and 9999-12-31 as day numbers: the ends of an open window.
constexpr double kFirstDay = -693593.0;
constexpr double kLastDay = 2958465.0;

// "2026-12-15 10:00:00.1230" as "2026-12-15T10:00:00.1230".
std::string IsoTime(std::string text) {
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  return text;
}

// A message's place in its call when two share a time; 50 for one not listed (mid-call).
int PhaseRank(std::string_view message) {
  static constexpr std::array<std::pair<std::string_view, int>, 26> kRanks{{
      {"IAM", 0},
      {"SAM", 1},
      {"COT", 2},
      {"INR", 3},
      {"INF", 4},
      {"ACM", 10},
      {"CPG", 11},
      {"CON", 20},
      {"ANM", 20},
      {"REL", 90},
      {"RLC", 95},
      {"Q931_SETUP", 0},
      {"Q931_SETUP_ACKNOWLEDGE", 1},
      {"Q931_INFORMATION", 2},
      {"Q931_CALL_PROCEEDING", 5},
      {"Q931_PROGRESS", 6},
      {"Q931_ALERTING", 10},
      {"Q931_CONNECT", 20},
      {"Q931_CONNECT_ACKNOWLEDGE", 21},
      {"Q931_SUSPEND", 60},
      {"Q931_SUSPEND_ACKNOWLEDGE", 61},
      {"Q931_RESUME", 62},
      {"Q931_RESUME_ACKNOWLEDGE", 63},
      {"Q931_DISCONNECT", 90},
      {"Q931_RELEASE", 92},
      {"Q931_RELEASE_COMPLETE", 95},
  }};
  for (const auto& [name, rank] : kRanks)
    if (name == message) return rank;
  return 50;
}

// A loaded message with what orders it.
struct Loaded {
  CallMessage message;
  std::optional<int64_t> tick;  // the capture's Milliseconds stamp
  int rank = 50;
};

// Receive order: by time; messages of one millisecond by the capture's stamp, then by phase.
// The stamp is a 32-bit millisecond counter that wraps, so within a millisecond the stamps are
// compared as distances from the first one (a total order, whatever the stamps hold); a group in
// which a message has no stamp goes by phase alone.
void SortByReceipt(std::vector<Loaded>& loaded) {
  std::stable_sort(loaded.begin(), loaded.end(), [](const Loaded& a, const Loaded& b) {
    return a.message.time_us < b.message.time_us;
  });
  for (auto first = loaded.begin(); first != loaded.end();) {
    auto last = first;
    while (last != loaded.end() && last->message.time_us == first->message.time_us) ++last;
    const bool stamped =
        std::all_of(first, last, [](const Loaded& l) { return l.tick.has_value(); });
    const int64_t base = stamped ? *first->tick : 0;
    const auto key = [&](const Loaded& l) {
      const int32_t distance =
          stamped ? static_cast<int32_t>(static_cast<uint32_t>(*l.tick - base)) : 0;
      return std::pair(distance, l.rank);
    };
    std::stable_sort(first, last,
                     [&](const Loaded& a, const Loaded& b) { return key(a) < key(b); });
    first = last;
  }
}

// A message table with its statement, prepared when the table is first read.
struct PreparedTable {
  MessageTable table;
  fb::Statement statement;
};

void ReadTable(fb::Attachment& att, fb::Transaction& tra, PreparedTable& prepared, int64_t call_id,
               const Window& window, std::vector<Loaded>& into) {
  const MessageTable& table = prepared.table;
  fb::Statement& stmt = prepared.statement;
  if (!stmt.Prepared()) stmt.Prepare(att, tra, SelectSql(table));
  fb::MessageBuffer in = stmt.MakeInput(
      {fb::ParamType::Int64, fb::ParamType::Timestamp, fb::ParamType::Timestamp}, {});
  in.SetInt64(0, call_id);
  in.SetTimestamp(1, DayNumberToTimestamp(window.from.value_or(kFirstDay)));
  in.SetTimestamp(2, DayNumberToTimestamp(window.to.value_or(kLastDay)));
  fb::MessageBuffer out = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, tra, &in, out);
  const std::string message = table.name.substr(kTablePrefix.size());
  while (cursor.Fetch(out)) {
    Loaded& row = into.emplace_back();
    CallMessage& m = row.message;
    m.table = table.name;
    m.message = message;
    m.local_time = IsoTime(out.GetText(0));
    m.time_us = LocalTimeMicroseconds(m.local_time).value_or(0);
    row.rank = PhaseRank(message);
    for (unsigned i = 0; i < table.columns.size(); ++i) {
      const TableColumn& c = table.columns[i];
      const unsigned slot = i + 1;
      if (out.IsNull(slot)) continue;
      if (c.kind == TableColumn::Frame) {
        m.frame = fb::ReadBlob(att, tra, out.GetBlobId(slot));
        continue;
      }
      std::string text = out.GetText(slot);
      if (c.kind == TableColumn::Time) text = IsoTime(std::move(text));
      if (c.name == "MILLISECONDS") row.tick = out.GetInt(slot);
      m.fields.emplace_back(c.name, std::move(text));
    }
  }
}

// A read-only snapshot: the call row and every table are read as of one moment. Rows of a batch
// whose commit over several connections is under way (a side's part prepared, in limbo) were not
// committed at that moment either: they are read past, not waited for or failed on.
const std::vector<uint8_t>& SnapshotReadTpb() {
  static const std::vector<uint8_t> tpb{isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency,
                                        isc_tpb_nowait, isc_tpb_ignore_limbo};
  return tpb;
}

std::vector<CallMessage> LoadIn(fb::Attachment& att, fb::Transaction& tra,
                                std::vector<PreparedTable>& tables, const calls::CallRow& call) {
  // A millisecond each way: the times are compared as stored, the margin only guards rounding.
  constexpr double kMargin = 1.0 / 86'400'000.0;
  Window window;
  if (call.ended) window.to = *call.ended + kMargin;
  // Before the seizure there is nothing of the call. A call without one (its start was not
  // seen) is read from its first known time; if that misses some of the messages the call
  // counted, its first message came before every time it has: read again without the bound.
  std::optional<double> first = call.seized;
  bool bound_guessed = false;
  if (!first) {
    for (const auto& t : {call.alerted, call.answered, call.released, call.ended})
      if (t && (!first || *t < *first)) first = t;
    bound_guessed = first.has_value();
  }
  if (first) window.from = *first - kMargin;
  std::vector<Loaded> loaded;
  for (PreparedTable& table : tables) ReadTable(att, tra, table, call.callId, window, loaded);
  if (bound_guessed && loaded.size() < static_cast<size_t>(std::max(call.messages, 0))) {
    loaded.clear();
    window.from.reset();
    for (PreparedTable& table : tables) ReadTable(att, tra, table, call.callId, window, loaded);
  }
  SortByReceipt(loaded);
  std::vector<CallMessage> messages;
  messages.reserve(loaded.size());
  for (Loaded& l : loaded) messages.push_back(std::move(l.message));
  return messages;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::string_view> CallMessage::Field(std::string_view column) const {
  for (const auto& [name, value] : fields)
    if (name == column) return std::string_view(value);
  return std::nullopt;
}

std::optional<int64_t> LocalTimeMicroseconds(std::string_view text) {
  int y, mo, d, h, mi, s;
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':' ||
      !FixedDigitsAt(text, 0, 4, y) || !FixedDigitsAt(text, 5, 2, mo) ||
      !FixedDigitsAt(text, 8, 2, d) || !FixedDigitsAt(text, 11, 2, h) ||
      !FixedDigitsAt(text, 14, 2, mi) || !FixedDigitsAt(text, 17, 2, s) || mo < 1 || mo > 12 ||
      d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  int64_t fraction = 0;
  if (text.size() > 19) {
    if (text[19] != '.' || text.size() == 20 || text.size() > 26) return std::nullopt;
    int64_t scale = 100'000;
    for (size_t i = 20; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      fraction += (text[i] - '0') * scale;
    }
  }
  const int64_t seconds =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86'400 + h * 3600 +
      mi * 60 + s;
  return seconds * 1'000'000 + fraction;
}

int64_t DayNumberMicroseconds(double days) {
  // Day 25569 is 1970-01-01.
  const double ms = std::round((days - 25569.0) * 86'400'000.0);
  return static_cast<int64_t>(ms) * 1000;
}

struct CallMessageReader::Tables {
  std::vector<PreparedTable> list;
};

CallMessageReader::CallMessageReader(fb::Attachment& attachment) : attachment_(attachment) {
  transaction_.Start(attachment_, SnapshotReadTpb());
}

CallMessageReader::~CallMessageReader() {
  if (tables_)
    for (PreparedTable& t : tables_->list) t.statement.Free();
  try {
    transaction_.Commit();  // read only: ending the snapshot
  } catch (const fb::Error&) {
    // the handle is gone either way; nothing was written
  }
}

std::optional<calls::CallRow> CallMessageReader::Call(int64_t call_id) {
  return ReadCallRow(attachment_, transaction_, call_id);
}

std::vector<CallMessage> CallMessageReader::Messages(const calls::CallRow& call) {
  if (!tables_) {
    tables_ = std::make_unique<Tables>();
    for (MessageTable& t : MessageTables(attachment_, transaction_))
      tables_->list.push_back({std::move(t), {}});
  }
  return LoadIn(attachment_, transaction_, tables_->list, call);
}

std::optional<calls::CallRow> LoadCall(fb::Attachment& attachment, int64_t call_id) {
  return CallMessageReader(attachment).Call(call_id);
}

std::vector<CallMessage> LoadCallMessages(fb::Attachment& attachment, const calls::CallRow& call) {
  return CallMessageReader(attachment).Messages(call);
}

std::vector<CallMessage> LoadCallMessages(fb::Attachment& attachment, int64_t call_id) {
  CallMessageReader reader(attachment);
  const std::optional<calls::CallRow> call = reader.Call(call_id);
  return call ? reader.Messages(*call) : std::vector<CallMessage>{};
}

}  // namespace tracer::callsearch
