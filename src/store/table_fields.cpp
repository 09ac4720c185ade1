// Which records are stored (IsActiveMessage) and the column-type cache of the active tables:
// loading it from the system tables and looking column types up.
#include "common/field_name.h"
#include "common/string_list.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "store/column_cache.h"
#include "store/comma_text.h"
#include "store/operation.h"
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

bool BlankOrControlOnly(std::string_view text) {
  return Trim(text).empty();
}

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
    TheColumnCache().Add(item + ":" + Trim(output.GetText(0)) + "=" + Trim(output.GetText(1)) +
                         "|" + Trim(output.GetText(2)));
  }
}

}  // namespace

bool IsActiveMessage(const RecordView& record) {
  const std::string table(GetMessageTable(record));
  if (BlankOrControlOnly(table)) return false;
  return ActiveMessages.find(table + ",") != std::string::npos;
}

std::string GetMessageTable(const RecordView& record) {
  return std::string(record.Value("Table"));
}

StoreResult DBGetTableFieldsData() {
  StoreState* state = State();
  if (state == nullptr) return StoreResult::Refused;
  OperationLock operation(*state);  // recursive: the cache is cleared and reloaded as one step
  TheColumnCache().Clear();
  // Prepared inserts may refer to columns that changed since: prepare them anew.
  state->inserts.Clear();
  const int result = RunOperation(
      "DBGetTableFieldsData", TransactionUse::Own,
      [](StoreState& st, uint64_t start) {
        for (const std::string& item : SplitCommaText(UpperCase(ActiveMessages))) {
          if (BlankOrControlOnly(item)) continue;
          LoadTable(st, item);
        }
        LogLine(Elapsed(start) + " DBGetTableFieldsData:: 0");
        return 0;
      },
      [](StoreState& st) { LogContinuation(std::string(kContinuation) + " SQL:\r\n" + st.sql); });
  return result == 0 ? StoreResult::Ok : StoreResult::Refused;
}

int GetFieldDataType(std::string_view table, std::string_view name) {
  const int code = TheColumnCache().Find(UpperCase(table), UpperCase(MakeFieldName(name)));
  if (code < 0)
    LogLine("GetFieldDataType:: " + std::string(table) + ":" + std::string(name) + "=" +
            std::to_string(code));
  return code;
}

std::vector<std::string> ColumnTypeCacheLines() {
  StoreState* state = State();
  if (state == nullptr) return TheColumnCache().Lines();
  OperationLock operation(*state);
  return TheColumnCache().Lines();
}

}  // namespace tracer
