// Which records are stored (IsActive) and the column-type cache of the active tables:
// loading it from the system tables and looking column types up.
#include "common/field_name.h"
#include "common/string_list.h"
#include "platform/tick.h"
#include "store/active_messages.h"
#include "store/column_cache.h"
#include "store/comma_text.h"
#include "store/firebird_store.h"
#include "store/operation.h"
#include "store/store_state.h"

namespace tracer {

using namespace store_detail;

namespace {

// The relation name is the only parameter. RDB$TYPES holds the names for many kinds of codes, so
// the filter on 'RDB$FIELD_TYPE' is needed: without it one type number could match several names
// and a column would come back more than once.
constexpr const char* kFieldsSql =
    "SELECT RF.RDB$FIELD_NAME, RDB$FIELD_TYPE, RDB$TYPE_NAME FROM RDB$RELATION_FIELDS RF, "
    "RDB$FIELDS F, RDB$TYPES T WHERE RF.RDB$RELATION_NAME = ? AND  RF.RDB$FIELD_SOURCE = "
    "F.RDB$FIELD_NAME AND  T.RDB$TYPE = F.RDB$FIELD_TYPE AND  T.RDB$FIELD_NAME='RDB$FIELD_TYPE' "
    "ORDER BY RDB$FIELD_ID";

bool BlankOrControlOnly(std::string_view text) {
  return Trim(text).empty();
}

// Adds one line per column of the table TBMES_ plus item to the cache. For item "ORDER", a column
// PRICE of type 8 named LONG becomes "ORDER:PRICE=8|LONG". A table without columns adds nothing.
// The statement text is put into state.sql first because the second callback of LoadTableFields
// logs it from there.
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
    state.columns.Add(item + ":" + Trim(output.GetText(0)) + "=" + Trim(output.GetText(1)) + "|" +
                      Trim(output.GetText(2)));
  }
}

}  // namespace

bool FirebirdStore::IsActive(std::string_view table) {
  return ActiveMessagesList(config_.active_messages, table);
}

std::string GetMessageTable(const RecordView& record) {
  return std::string(record.Value("Table"));
}

// The cache is emptied before the query runs, so a load that fails leaves it empty or partly
// filled, not with its old lines. Any nonzero result of the operation is reported as Refused.
StoreResult FirebirdStore::LoadTableFields() {
  StoreState* state = state_.get();
  if (state == nullptr) return StoreResult::Refused;
  OperationLock operation(*state);  // recursive: the cache is cleared and reloaded as one step
  state->columns.Clear();
  // Plans and prepared inserts may refer to columns that changed since: make them anew.
  state->plans.Clear();
  state->inserts.Clear();
  const int result = RunOperation(
      state, "DBGetTableFieldsData", TransactionUse::Own,
      [](StoreState& st, uint64_t start) {
        // Upper case here gives the cache keys the form that GetFieldDataType looks up. A blank
        // item is skipped, as it would query a table named just TBMES_.
        for (const std::string& item : SplitCommaText(UpperCase(st.config.active_messages))) {
          if (BlankOrControlOnly(item)) continue;
          LoadTable(st, item);
        }
        LogLine(st, Elapsed(start) + " DBGetTableFieldsData:: 0");
        return 0;
      },
      [](StoreState& st) { LogContinuation(std::string(kContinuation) + " SQL:\r\n" + st.sql); });
  return result == 0 ? StoreResult::Ok : StoreResult::Refused;
}

// The table is given without its TBMES_ prefix, and the name is first turned into a column name. A
// negative result means the type is not known; it is logged, except when there is no state at all.
int FirebirdStore::GetFieldDataType(std::string_view table, std::string_view name) {
  StoreState* state = state_.get();
  if (state == nullptr) return -1;
  OperationLock operation(*state);
  const int code = state->columns.Find(UpperCase(table), UpperCase(MakeFieldName(name)));
  if (code < 0)
    LogLine(*state, "GetFieldDataType:: " + std::string(table) + ":" + std::string(name) + "=" +
                        std::to_string(code));
  return code;
}

std::vector<std::string> FirebirdStore::ColumnTypeCacheLines() {
  StoreState* state = state_.get();
  if (state == nullptr) return {};
  OperationLock operation(*state);
  return state->columns.Lines();
}

}  // namespace tracer
