// Insertion of message records: the insert statement of a record (columns known to the cache, in
// record order, every value a bound parameter) and its execution, one row or one failure per
// record. Statements are prepared once per table and column list and kept.
#include <stdexcept>

#include "common/field_name.h"
#include "common/string_list.h"
#include "platform/tick.h"
#include "store/day_time.h"
#include "store/store.h"
#include "store/store_state.h"

namespace tracer {

using namespace store_detail;

namespace {

constexpr std::string_view kTablePrefix = "TBMES_";

bool ValidTableIdentifier(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

bool BlankOrControlOnly(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// Cache key of a statement: the table and the columns, each marked with its parameter kind.
std::string StatementKey(const InsertStatement& insert) {
  std::string key = insert.table;
  for (size_t i = 0; i < insert.columns.size(); ++i) {
    key += insert.values[i].kind == InsertValue::LocalTime ? '@' : ',';
    key += insert.columns[i];
  }
  return key;
}

}  // namespace

InsertStatement BuildInsertSQL(const RecordView& record) {
  InsertStatement insert;
  insert.table = GetMessageTable(record);
  const std::string identifier = std::string(kTablePrefix) + insert.table;
  if (!ValidTableIdentifier(identifier))
    throw std::invalid_argument("invalid table name " + identifier);

  for (const RecordLine& line : record.Lines()) {
    if (line.Name == "Table") continue;
    if (GetFieldDataType(insert.table, line.Name) >= 1)
      insert.columns.push_back(MakeFieldName(line.Name));
  }
  for (const RecordLine& line : record.Lines()) {
    if (line.Name == "Table") continue;
    if (GetFieldDataType(insert.table, line.Name) < 1) continue;
    if (line.Name == "LocalTime")
      insert.values.push_back({InsertValue::LocalTime, {}});
    else if (BlankOrControlOnly(line.Value))
      insert.values.push_back({InsertValue::Null, {}});
    else
      insert.values.push_back({InsertValue::Text, line.Value});
  }

  std::string& sql = insert.sql;
  sql = "INSERT INTO " + identifier + " (";
  for (size_t i = 0; i < insert.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += "\"" + UpperCase(insert.columns[i]) + "\"";
  }
  sql += ") VALUES (";
  for (size_t i = 0; i < insert.columns.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  return insert;
}

int DBStoreMessage(const RecordView& record) {
  StoreState* state = State();
  if (state == nullptr) return -1;
  OperationLock operation(*state);
  int result = -1;
  const uint64_t start = GetTickCountMs();
  if (DBOpen() != 0) return -1;
  std::string key;
  try {
    BeginTransaction(*state);
    state->sql.clear();
    const InsertStatement insert = BuildInsertSQL(record);
    state->sql = insert.sql;

    std::vector<fb::ParamType> types;
    std::vector<unsigned> needed;
    bool has_local_time = false;
    for (const InsertValue& v : insert.values) {
      has_local_time |= v.kind == InsertValue::LocalTime;
      types.push_back(v.kind == InsertValue::LocalTime ? fb::ParamType::Timestamp
                                                       : fb::ParamType::Text);
      needed.push_back(static_cast<unsigned>(v.text.size()));
    }
    if (!has_local_time) throw std::runtime_error("parameter LocalTime not found");
    const ISC_TIMESTAMP local_time = LocalTimeTextToTimestamp(record.Value("LocalTime"));

    key = StatementKey(insert);
    InsertCache::Entry& entry =
        state->inserts.Get(state->attachment, state->transaction, key, insert.sql, types);
    state->inserts.Reserve(entry, needed);
    for (unsigned i = 0; i < insert.values.size(); ++i) {
      const InsertValue& v = insert.values[i];
      switch (v.kind) {
        case InsertValue::LocalTime:
          entry.input.SetTimestamp(i, local_time);
          break;
        case InsertValue::Null:
          entry.input.SetNull(i);
          break;
        case InsertValue::Text:
          entry.input.SetText(i, v.text);
          break;
      }
    }
    entry.statement.Execute(state->transaction, &entry.input);
    state->transaction.Commit();
    result = 0;
    LogLine(Elapsed(start) + " DBStoreMessage:: " + GetMessageTable(record));
  } catch (const std::exception& e) {
    LogForced(Elapsed(start) + " DBStoreMessage:: FAIL: " + e.what());
    LogContinuation(std::string(kContinuation) + " SQL:\r\n" + state->sql);
    LogContinuation(std::string(kContinuation) + " PAR:\r\n" + record.Text());
    // A statement that failed is prepared anew next time (its table may have changed).
    if (!key.empty()) state->inserts.Forget(key);
    RollbackQuietly(*state);
    result = -1;
  }
  return result;
}

}  // namespace tracer
