// Insertion of message records: the insert statement of a record (columns known to the cache, in
// record order, every value a bound parameter) and its execution, one row or one failure per
// record. Statements are prepared once per table and column list and kept.
#include <stdexcept>

#include <chrono>

#include "common/field_name.h"
#include "metrics/metrics.h"
#include "common/string_list.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "store/column_cache.h"
#include "store/day_time.h"
#include "store/insert_plan.h"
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

void UpperInPlace(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

}  // namespace

void PlanInsert(const RecordView& record, InsertPlan& plan) {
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
    plan.values.push_back(value);
    plan.key.push_back(value.kind == InsertValue::LocalTime ? '@' : ',');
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

InsertStatement BuildInsertSQL(const RecordView& record) {
  InsertPlan plan;
  PlanInsert(record, plan);
  LogUnknownLines(plan);
  InsertStatement insert;
  insert.table = plan.table;
  for (const RecordLine& line : record.Lines()) {
    if (line.Name == "Table") continue;
    std::string column = MakeFieldName(line.Name);
    if (TheColumnCache().Find(UpperCase(plan.table), UpperCase(column)) >= 1)
      insert.columns.push_back(std::move(column));
  }
  insert.values = plan.values;
  insert.sql = InsertSql(plan);
  return insert;
}

int DBStoreMessage(const RecordView& record) {
  StoreState* state = State();
  if (state == nullptr) return -1;
  OperationLock operation(*state);
  int result = -1;
  const uint64_t start = GetTickCountMs();
  if (DBOpen() != 0) return -1;
  InsertPlan& plan = state->plan;
  bool planned = false;
  try {
    BeginTransaction(*state);
    PlanInsert(record, plan);
    planned = true;
    LogUnknownLines(plan);

    std::vector<fb::ParamType>& types = state->param_types;
    std::vector<unsigned>& needed = state->param_sizes;
    types.clear();
    needed.clear();
    bool has_local_time = false;
    for (const InsertValue& v : plan.values) {
      has_local_time |= v.kind == InsertValue::LocalTime;
      types.push_back(v.kind == InsertValue::LocalTime ? fb::ParamType::Timestamp : fb::ParamType::Text);
      needed.push_back(static_cast<unsigned>(v.text.size()));
    }
    if (!has_local_time) throw std::runtime_error("parameter LocalTime not found");
    const ISC_TIMESTAMP local_time = LocalTimeTextToTimestamp(record.Value("LocalTime"));

    InsertCache::Entry* entry = state->inserts.Find(plan.key);
    if (entry == nullptr)
      entry = &state->inserts.Add(state->attachment, state->transaction, plan.key, InsertSql(plan), types);
    state->inserts.Reserve(*entry, needed);
    for (unsigned i = 0; i < plan.values.size(); ++i) {
      const InsertValue& v = plan.values[i];
      switch (v.kind) {
        case InsertValue::LocalTime:
          entry->input.SetTimestamp(i, local_time);
          break;
        case InsertValue::Null:
          entry->input.SetNull(i);
          break;
        case InsertValue::Text:
          entry->input.SetText(i, v.text);
          break;
      }
    }
    entry->statement.Execute(state->transaction, &entry->input);
    const auto commit_start = std::chrono::steady_clock::now();
    state->transaction.Commit();
    metrics::ObserveCommit(std::chrono::steady_clock::now() - commit_start, 1);
    result = 0;
    if (Protocol >= 1) LogLine(Elapsed(start) + " DBStoreMessage:: " + GetMessageTable(record));
  } catch (const std::exception& e) {
    state->sql = planned ? InsertSql(plan) : std::string();
    LogForced(Elapsed(start) + " DBStoreMessage:: FAIL: " + e.what());
    LogContinuation(std::string(kContinuation) + " SQL:\r\n" + state->sql);
    LogContinuation(std::string(kContinuation) + " PAR:\r\n" + record.Text());
    // A statement that failed is prepared anew next time (its table may have changed).
    if (planned) state->inserts.Forget(plan.key);
    RollbackQuietly(*state);
    result = -1;
  }
  return result;
}

}  // namespace tracer
