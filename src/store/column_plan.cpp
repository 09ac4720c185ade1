// Column plans of the message tables.
#include "store/column_plan.h"

#include "common/field_name.h"
#include "common/string_list.h"

namespace tracer::store_detail {

namespace {

constexpr std::string_view kTablePrefix = "TBMES_";

// Firebird's type codes of integer columns: SMALLINT, INTEGER, BIGINT.
bool IntegerColumn(int code) {
  return code == 7 || code == 8 || code == 16;
}

constexpr int kBlobCode = 261;

}  // namespace

bool OptionalColumn(std::string_view upper_name) {
  return upper_name == "RAWFRAME";
}

// Only ASCII letters pass, whatever the locale; a byte outside the listed ranges makes the whole
// name invalid.
bool ValidTableIdentifier(std::string_view name) {
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

TablePlan::TablePlan(std::string table, const ColumnCache& cache) : table_(std::move(table)) {
  identifier_.assign(kTablePrefix).append(table_);
  valid_identifier_ = ValidTableIdentifier(identifier_);
  for (const ColumnCache::Column& column : cache.TableColumns(UpperCase(table_))) {
    if (column_of_name_.contains(column.name)) continue;  // the first line of a name wins
    // The size is read before the push_back, so it is the index the new column is about to get.
    column_of_name_.emplace(column.name, static_cast<int>(columns_.size()));
    columns_.push_back(
        {column.name, column.code, IntegerColumn(column.code), column.code == kBlobCode});
  }
}

// Gives kSkip for the Table line, for an optional column the table lacks and for a type code of 0;
// gives kNoColumn with its log line for a field with no known type; otherwise gives the column's
// index.
FieldSlot TablePlan::Resolve(std::string_view name) const {
  FieldSlot slot;
  slot.local_time = name == "LocalTime";
  if (name == "Table") return slot;
  const std::string column_name = UpperCase(MakeFieldName(name));
  const auto it = column_of_name_.find(column_name);
  const int code =
      it == column_of_name_.end() ? -1 : columns_[static_cast<size_t>(it->second)].code;
  if (code < 0 && OptionalColumn(column_name)) return slot;
  if (code < 0) {
    slot.column = FieldSlot::kNoColumn;
    slot.unknown_line = "GetFieldDataType:: " + table_ + ":" + std::string(name) + "=-1";
  } else if (code >= 1) {
    slot.column = it->second;
  }
  return slot;
}

const FieldSlot& TablePlan::SlotOf(const RecordLine& line, const FieldNameTable* names) {
  if (names != nullptr && line.Id != kNoFieldId) {
    // Field ids mean something only within one name table, so a new serial makes each cached index
    // invalid.
    if (names->Serial() != names_serial_) {
      // Another record object numbers its fields its own way: start over (the slots already
      // resolved are dropped with the ids that pointed at them).
      names_serial_ = names->Serial();
      by_id_.clear();
      slots_.clear();
    }
    // Growth fills the new entries with -1, the mark for an id not resolved yet. If id 5 comes
    // first, ids 0 to 4 stay at -1 until they are seen.
    if (line.Id >= by_id_.size()) by_id_.resize(line.Id + 1, -1);
    int32_t& index = by_id_[line.Id];
    if (index < 0) {
      index = static_cast<int32_t>(slots_.size());
      slots_.push_back(Resolve(line.Name));
    }
    return slots_[static_cast<size_t>(index)];
  }
  const auto it = by_name_.find(line.Name);
  if (it != by_name_.end()) return it->second;
  return by_name_.emplace(std::string(line.Name), Resolve(line.Name)).first->second;
}

// The plan copies what it needs from the cache when it is made, so later cache changes do not
// reach it until the plans are cleared.
TablePlan& ColumnPlans::For(std::string_view table, const ColumnCache& cache) {
  const auto it = plans_.find(table);
  if (it != plans_.end()) return it->second;
  // At the limit all plans are dropped at once, which ends the life of references that earlier
  // calls returned.
  if (plans_.size() >= kMaxPlans) plans_.clear();
  return plans_.try_emplace(std::string(table), std::string(table), cache).first->second;
}

}  // namespace tracer::store_detail
