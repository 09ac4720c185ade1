// Insertion of message records: the insert statement of a record (columns of the table's column
// plan, in record order, every value a bound parameter) and its execution, one row or one failure
// per record. Statements are prepared once per table and column list and kept.
#include <chrono>
#include <stdexcept>

#include "common/hex_string.h"
#include "metrics/metrics.h"
#include "platform/tick.h"
#include "store/column_plan.h"
#include "store/day_time.h"
#include "store/firebird_store.h"
#include "store/insert_cache.h"
#include "store/insert_plan.h"
#include "store/operation.h"
#include "store/store_state.h"

namespace tracer {

namespace store_detail {

namespace {

bool BlankOrControlOnly(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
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

InsertValue ValueOf(const RecordLine& line, const FieldSlot& slot, const PlanColumn& column,
                    bool typed) {
  if (slot.local_time) {
    InsertValue value{InsertValue::LocalTime, line.Value};
    value.typed_time = line.Kind == FieldKind::Time;
    value.days = line.Days;
    return value;
  }
  if (line.Kind == FieldKind::Integer) {
    if (typed && column.integer) return {InsertValue::Integer, line.Value, line.Number};
    return {InsertValue::Text, line.Value};
  }
  if (line.Kind == FieldKind::Bytes && column.blob)
    return {line.Value.size() / 2 <= InsertCache::kMaxTextBytes ? InsertValue::Octets
                                                                : InsertValue::Blob,
            line.Value};
  if (BlankOrControlOnly(line.Value)) return {InsertValue::Null, {}};
  InsertValue value{InsertValue::Text, line.Value};
  // A line given as text (not typed by a decoder) may still hold an integer.
  if (typed && column.integer && PlainInteger(line.Value, value.number))
    value.kind = InsertValue::Integer;
  return value;
}

void AppendKey(std::string& key, InsertValue::Kind kind, int column) {
  key.push_back(kind == InsertValue::LocalTime ? '@'
                : kind == InsertValue::Integer ? '#'
                : kind == InsertValue::Octets  ? '%'
                : kind == InsertValue::Blob    ? '&'
                                               : ',');
  key.push_back(static_cast<char>(column & 0xFF));
  key.push_back(static_cast<char>((column >> 8) & 0xFF));
}

}  // namespace

void PlanInsert(const RecordView& record, TablePlan& table, InsertPlan& plan, bool typed) {
  plan.table = &table;
  if (!table.ValidIdentifier())
    throw std::invalid_argument("invalid table name " + table.Identifier());
  plan.columns.clear();
  plan.values.clear();
  plan.unknown.clear();
  plan.key.assign(table.Table());
  plan.key.push_back('\0');
  const FieldNameTable* names = record.Names();
  for (const RecordLine& line : record.Lines()) {
    const FieldSlot& slot = table.SlotOf(line, names);
    if (slot.column == FieldSlot::kNoColumn) plan.unknown.push_back(&slot.unknown_line);
    if (slot.column < 0) continue;
    const InsertValue value =
        ValueOf(line, slot, table.Columns()[static_cast<size_t>(slot.column)], typed);
    plan.columns.push_back(slot.column);
    plan.values.push_back(value);
    AppendKey(plan.key, value.kind, slot.column);
  }
}

std::string InsertSql(const InsertPlan& plan) {
  std::string sql = "INSERT INTO " + plan.table->Identifier() + " (";
  for (size_t i = 0; i < plan.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += "\"" + plan.table->Columns()[static_cast<size_t>(plan.columns[i])].name + "\"";
  }
  sql += ") VALUES (";
  for (size_t i = 0; i < plan.columns.size(); ++i) sql += i ? ", ?" : "?";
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
    case InsertValue::Blob:
      return fb::ParamType::Blob;
    case InsertValue::Octets:
    case InsertValue::Null:
    case InsertValue::Text:
      break;
  }
  return fb::ParamType::Text;
}

// The octets of a Bytes line's packed hexadecimal text, into out (reused).
void OctetsOfHex(std::string_view hex, std::vector<uint8_t>& out) {
  if (!PackedHexOctets(hex, out))
    throw std::runtime_error(hex.size() % 2 != 0 ? "bytes value of odd length"
                                                 : "bytes value that is not hexadecimal");
}

// Writes the "GetFieldDataType:: <table>:<name>=-1" lines of the plan's lines without a column,
// twice (once for the columns, once for the values), when Protocol >= 1.
void LogUnknownLines(const StoreState& state, const InsertPlan& plan) {
  if (state.config.protocol < 1 || plan.unknown.empty()) return;
  for (int walk = 0; walk < 2; ++walk)
    for (const std::string* line : plan.unknown) LogLine(state, *line);
}

// Plans, binds and executes the record's insert in the operation's transaction.
void ExecuteInsert(StoreState& state, const RecordView& record, bool& planned) {
  InsertPlan& plan = state.plan;
  TablePlan& table = state.plans.For(record.Value("Table"), state.columns);
  PlanInsert(record, table, plan, state.typed_binding);
  planned = true;
  LogUnknownLines(state, plan);

  std::vector<fb::ParamType>& types = state.param_types;
  std::vector<unsigned>& needed = state.param_sizes;
  types.clear();
  needed.clear();
  const InsertValue* local_time = nullptr;
  for (const InsertValue& v : plan.values) {
    if (v.kind == InsertValue::LocalTime && local_time == nullptr) local_time = &v;
    types.push_back(ParamTypeOf(v.kind));
    // Octets: the hexadecimal text's octets.
    needed.push_back(
        static_cast<unsigned>(v.kind == InsertValue::Octets ? v.text.size() / 2 : v.text.size()));
  }
  if (local_time == nullptr) throw std::runtime_error("parameter LocalTime not found");
  const ISC_TIMESTAMP time = local_time->typed_time ? DayNumberToTimestamp(local_time->days)
                                                    : LocalTimeTextToTimestamp(local_time->text);

  InsertCache::Entry* entry = state.inserts.Find(plan.key);
  if (entry == nullptr)
    entry =
        &state.inserts.Add(state.attachment, state.transaction, plan.key, InsertSql(plan), types);
  state.inserts.Reserve(*entry, needed);
  for (unsigned i = 0; i < plan.values.size(); ++i) {
    const InsertValue& v = plan.values[i];
    switch (v.kind) {
      case InsertValue::LocalTime:
        entry->input.SetTimestamp(i, time);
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
      case InsertValue::Octets:
        OctetsOfHex(v.text, state.octets);
        entry->input.SetText(i, std::string_view(reinterpret_cast<const char*>(state.octets.data()),
                                                 state.octets.size()));
        break;
      case InsertValue::Blob:
        OctetsOfHex(v.text, state.octets);
        entry->input.SetBlob(i, fb::CreateBlob(state.attachment, state.transaction, state.octets));
        break;
    }
  }
  entry->statement.Execute(state.transaction, &entry->input);
}

StoreResult StoreRecord(StoreState* store, const RecordView& record, TransactionUse use) {
  bool planned = false;
  std::chrono::steady_clock::time_point executed;
  const int result = RunOperation(
      store, "DBStoreMessage", use,
      [&](StoreState& state, uint64_t start) {
        ExecuteInsert(state, record, planned);
        if (use == TransactionUse::Batch) {
          ++state.batch_rows;
          state.batch_tables.emplace_back(state.plan.table->Table());
        }
        executed = std::chrono::steady_clock::now();
        // A row of its own transaction is its own commit; batch rows are told by the batch's
        // commit line.
        if (state.config.protocol >= 1 && use == TransactionUse::Own)
          LogLine(state, Elapsed(start) + " DBStoreMessage:: " + GetMessageTable(record));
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
  metrics::Registry* metrics = store != nullptr ? store->config.metrics : nullptr;
  if (metrics != nullptr && result == -1) {
    metrics->RowRejected(record.Value("Table"));
  } else if (metrics != nullptr && use == TransactionUse::Own) {
    metrics->ObserveCommit(std::chrono::steady_clock::now() - executed, 1);
    metrics->RowStored(record.Value("Table"));
  }
  if (result == kOperationUnavailable) return StoreResult::Unavailable;
  return result == 0 ? StoreResult::Ok : StoreResult::Refused;
}

}  // namespace

StoreResult FirebirdStore::Store(const RecordView& record) {
  return StoreRecord(state_.get(), record, TransactionUse::Own);
}

StoreResult FirebirdStore::Add(const RecordView& record) {
  return StoreRecord(state_.get(), record, TransactionUse::Batch);
}

}  // namespace tracer
