// Which records are stored (IsActiveMessage) and the column-type cache of the active tables:
// loading it from the system tables and looking column types up.
#include <charconv>
#include <unordered_map>

#include "common/field_name.h"
#include "common/int_conv.h"
#include "common/string_list.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "store/comma_text.h"
#include "store/store.h"
#include "store/store_state.h"

namespace tracer {

using namespace store_detail;

namespace {

constexpr const char* kFieldsSql =
    "SELECT RF.RDB$FIELD_NAME, RDB$FIELD_TYPE, RDB$TYPE_NAME FROM RDB$RELATION_FIELDS RF, "
    "RDB$FIELDS F, RDB$TYPES T WHERE RF.RDB$RELATION_NAME = ? AND  RF.RDB$FIELD_SOURCE = "
    "F.RDB$FIELD_NAME AND  T.RDB$TYPE = F.RDB$FIELD_TYPE AND  T.RDB$FIELD_NAME='RDB$FIELD_TYPE' "
    "ORDER BY RDB$FIELD_ID";

// The cache lives for the whole process and is used only under the database lock. Lines keep
// their load order; the index maps the upper-cased key (the part before '=') to the first line
// with that key and its parsed type code.
struct ColumnTypeCache {
  std::vector<std::string> lines;
  std::unordered_map<std::string, int> codes;

  void Clear() {
    lines.clear();
    codes.clear();
  }

  // Type code of a cache value "<code>|<name>": the integer before the first '|', else -1.
  static int CodeOf(std::string_view value) {
    if (Trim(value).empty()) return -1;
    const size_t bar = value.find('|');
    if (bar == std::string_view::npos) return -1;
    int32_t code = 0;
    if (!TryStrToInt(value.substr(0, bar), code)) return -1;
    return code;
  }

  void Add(std::string line) {
    const size_t eq = line.find('=');
    std::string key = UpperCase(std::string_view(line).substr(0, eq));
    const int code = eq == std::string::npos ? -1 : CodeOf(std::string_view(line).substr(eq + 1));
    codes.emplace(std::move(key), code);  // the first line with a key wins
    lines.push_back(std::move(line));
  }
};

ColumnTypeCache& Cache() {
  static ColumnTypeCache cache;
  return cache;
}

bool BlankOrControlOnly(std::string_view text) { return Trim(text).empty(); }

void LoadTable(StoreState& state, const std::string& item) {
  state.sql = kFieldsSql;
  fb::Statement stmt;
  stmt.Prepare(state.attachment, state.transaction, state.sql);
  const std::string relation = "TBMES_" + item;
  fb::MessageBuffer input =
      stmt.MakeInput({fb::ParamType::Text}, {static_cast<unsigned>(relation.size())});
  input.SetText(0, relation);
  fb::MessageBuffer output = stmt.MakeOutput();
  fb::Cursor cursor;
  cursor.Open(stmt, state.transaction, &input, output);
  while (cursor.Fetch(output)) {
    Cache().Add(item + ":" + Trim(output.GetText(0)) + "=" + Trim(output.GetText(1)) + "|" +
                Trim(output.GetText(2)));
  }
}

}  // namespace

bool IsActiveMessage(const RecordView& record) {
  const std::string table(GetMessageTable(record));
  if (BlankOrControlOnly(table)) return false;
  return ActiveMessages.find(table + ",") != std::string::npos;
}

std::string GetMessageTable(const RecordView& record) { return std::string(record.Value("Table")); }

int DBGetTableFieldsData() {
  StoreState* state = State();
  if (state == nullptr) return -1;
  OperationLock operation(*state);
  int result = -1;
  const uint64_t start = GetTickCountMs();
  Cache().Clear();
  // Prepared inserts may refer to columns that changed since: prepare them anew.
  state->inserts.Clear();
  if (DBOpen() != 0) return -1;
  try {
    BeginTransaction(*state);
    for (const std::string& item : SplitCommaText(UpperCase(ActiveMessages))) {
      if (BlankOrControlOnly(item)) continue;
      LoadTable(*state, item);
    }
    state->transaction.Commit();
    result = 0;
    LogLine(Elapsed(start) + " DBGetTableFieldsData:: " + std::to_string(result));
  } catch (const std::exception& e) {
    result = -1;
    LogForced(Elapsed(start) + " DBGetTableFieldsData:: FAIL: " + e.what());
    LogContinuation(std::string(kContinuation) + " SQL:\r\n" + state->sql);
    RollbackQuietly(*state);
  }
  return result;
}

int GetFieldDataType(std::string_view table, std::string_view name) {
  const std::string key = UpperCase(std::string(table) + ":" + MakeFieldName(name));
  const auto& codes = Cache().codes;
  const auto it = codes.find(key);
  const int code = it == codes.end() ? -1 : it->second;
  if (code < 0)
    LogLine("GetFieldDataType:: " + std::string(table) + ":" + std::string(name) + "=" +
            std::to_string(code));
  return code;
}

std::vector<std::string> ColumnTypeCacheLines() {
  StoreState* state = State();
  if (state == nullptr) return Cache().lines;
  OperationLock operation(*state);
  return Cache().lines;
}

}  // namespace tracer
