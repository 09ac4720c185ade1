// Insertion of message records: the insert statement of a record (columns known to the cache, in
// record order, every value a bound parameter) and its execution, one row or one failure per
// record. Statements are prepared once per table and column list and kept.
#include <chrono>
#include <stdexcept>

#include "common/field_name.h"
#include "common/string_list.h"
#include "metrics/metrics.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "store/column_cache.h"
#include "store/day_time.h"
#include "store/insert_plan.h"
#include "store/operation.h"
#include "store/store.h"
#include "store/store_state.h"

namespace tracer {

namespace store_detail {

bool ValidTableIdentifier(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

namespace {

constexpr std::string_view kTablePrefix = "TBMES_";

bool BlankOrControlOnly(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Firebird's type codes of integer columns: SMALLINT, INTEGER, BIGINT.
bool IntegerColumn(int code) {
  return code == 7 || code == 8 || code == 16;
}

// A plain decimal integer ("-"? digits, at most 18 of them, so it fits 64 bits).
bool PlainInteger(std::string_view text, int64_t& value) {
  size_t at = text.starts_with('-') ? 1 : 0;
  const size_t digits = text.size() - at;
  if (digits == 0 || digits > 18) return false;
  int64_t v = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    v = v * 10 + (text[at] - '0');
  }
  value = text.starts_with('-') ? -v : v;
  return true;
}

void UpperInPlace(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

}  // namespace

void PlanInsert(const RecordView& record, InsertPlan& plan, bool typed) {
  plan.table.assign(record.Value("Table"));
  plan.identifier.assign(kTablePrefix).append(plan.table);
  if (!ValidTableIdentifier(plan.identifier))
    throw std::invalid_argument("invalid table name " + plan.identifier);

  std::string upper_table = plan.table;
  UpperInPlace(upper_table);
  const ColumnCache& cache = TheColumnCache();
  plan.count = 0;
  plan.values.clear();
  plan.unknown.clear();
  plan.key.assign(plan.table);
  for (const RecordLine& line : record.Lines()) {
    if (line.Name == "Table") continue;
    if (plan.count == plan.columns.size()) plan.columns.emplace_back();
    std::string& column = plan.columns[plan.count];
    column = MakeFieldName(line.Name);
    UpperInPlace(column);
    const int code = cache.Find(upper_table, column);
    if (code < 0) plan.unknown.push_back(line.Name);
    if (code < 1) continue;
    ++plan.count;
    InsertValue value{InsertValue::Text, line.Value};
    if (line.Name == "LocalTime")
      value = {InsertValue::LocalTime, {}};
    else if (BlankOrControlOnly(line.Value))
      value = {InsertValue::Null, {}};
    else if (typed && IntegerColumn(code) && PlainInteger(line.Value, value.number))
      value.kind = InsertValue::Integer;
    plan.values.push_back(value);
    plan.key.push_back(value.kind == InsertValue::LocalTime ? '@'
                       : value.kind == InsertValue::Integer ? '#'
                                                            : ',');
    plan.key.append(column);
  }
}

void LogUnknownLines(const InsertPlan& plan) {
  if (Protocol < 1 || plan.unknown.empty()) return;
  for (int walk = 0; walk < 2; ++walk)
    for (std::string_view name : plan.unknown)
      LogLine("GetFieldDataType:: " + plan.table + ":" + std::string(name) + "=-1");
}

std::string InsertSql(const InsertPlan& plan) {
  std::string sql = "INSERT INTO " + plan.identifier + " (";
  for (size_t i = 0; i < plan.count; ++i) {
    if (i) sql += ", ";
    sql += "\"" + plan.columns[i] + "\"";
  }
  sql += ") VALUES (";
  for (size_t i = 0; i < plan.count; ++i) sql += i ? ", ?" : "?";
  sql += ")";
  return sql;
}

}  // namespace store_detail

using namespace store_detail;

namespace {

fb::ParamType ParamTypeOf(InsertValue::Kind kind) {
  switch (kind) {
    case InsertValue::LocalTime:
      return fb::ParamType::Timestamp;
    case InsertValue::Integer:
      return fb::ParamType::Int64;
    case InsertValue::Null:
    case InsertValue::Text:
      break;
  }
  return fb::ParamType::Text;
}

// Plans, binds and executes the record's insert in the operation's transaction.
void ExecuteInsert(StoreState& state, const RecordView& record, bool& planned) {
  InsertPlan& plan = state.plan;
  PlanInsert(record, plan, state.typed_binding);
  planned = true;
  LogUnknownLines(plan);

  std::vector<fb::ParamType>& types = state.param_types;
  std::vector<unsigned>& needed = state.param_sizes;
  types.clear();
  needed.clear();
  bool has_local_time = false;
  for (const InsertValue& v : plan.values) {
    has_local_time |= v.kind == InsertValue::LocalTime;
    types.push_back(ParamTypeOf(v.kind));
    needed.push_back(static_cast<unsigned>(v.text.size()));
  }
  if (!has_local_time) throw std::runtime_error("parameter LocalTime not found");
  const ISC_TIMESTAMP local_time = LocalTimeTextToTimestamp(record.Value("LocalTime"));

  InsertCache::Entry* entry = state.inserts.Find(plan.key);
  if (entry == nullptr)
    entry =
        &state.inserts.Add(state.attachment, state.transaction, plan.key, InsertSql(plan), types);
  state.inserts.Reserve(*entry, needed);
  for (unsigned i = 0; i < plan.values.size(); ++i) {
    const InsertValue& v = plan.values[i];
    switch (v.kind) {
      case InsertValue::LocalTime:
        entry->input.SetTimestamp(i, local_time);
        break;
      case InsertValue::Null:
        entry->input.SetNull(i);
        break;
      case InsertValue::Integer:
        entry->input.SetInt64(i, v.number);
        break;
      case InsertValue::Text:
        entry->input.SetText(i, v.text);
        break;
    }
  }
  entry->statement.Execute(state.transaction, &entry->input);
}

StoreResult StoreRecord(const RecordView& record, TransactionUse use) {
  bool planned = false;
  std::chrono::steady_clock::time_point executed;
  const int result = RunOperation(
      "DBStoreMessage", use,
      [&](StoreState& state, uint64_t start) {
        ExecuteInsert(state, record, planned);
        if (use == TransactionUse::Batch) {
          ++state.batch_rows;
          state.batch_tables.emplace_back(state.plan.table);
        }
        executed = std::chrono::steady_clock::now();
        // A row of its own transaction is its own commit; batch rows are told by the batch's
        // commit line.
        if (Protocol >= 1 && use == TransactionUse::Own)
          LogLine(Elapsed(start) + " DBStoreMessage:: " + GetMessageTable(record));
        return 0;
      },
      [&](StoreState& state) {
        state.sql = planned ? InsertSql(state.plan) : std::string();
        LogContinuation(std::string(kContinuation) + " SQL:\r\n" + state.sql);
        LogContinuation(std::string(kContinuation) + " PAR:\r\n" + record.Text());
        // A statement that failed is prepared anew next time (its table may have changed).
        if (planned) state.inserts.Forget(state.plan.key);
      });
  // A batch row counts once its batch is committed; a row of its own transaction counts now. A
  // row refused by the database is rejected; one that found the database unreachable is not (its
  // frame stays in the journal).
  if (result == -1) {
    metrics::RowRejected(record.Value("Table"));
  } else if (use == TransactionUse::Own) {
    metrics::ObserveCommit(std::chrono::steady_clock::now() - executed, 1);
    metrics::RowStored(record.Value("Table"));
  }
  if (result == kOperationUnavailable) return StoreResult::Unavailable;
  return result == 0 ? StoreResult::Ok : StoreResult::Refused;
}

}  // namespace

StoreResult DBStoreMessage(const RecordView& record) {
  return StoreRecord(record, TransactionUse::Own);
}

StoreResult DBAddMessage(const RecordView& record) {
  return StoreRecord(record, TransactionUse::Batch);
}

}  // namespace tracer
