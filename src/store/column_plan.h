// The column plan of one message table: which columns TBMES_<Table> has and their types, made
// once from the column-type cache, and for each record field the column it goes to. A field is
// matched to its column (name made a column name, upper-cased, looked up) the first time the
// table sees it; after that a typed record's line finds its column by its field id, an array
// index, and a line without an id by one hash of its name. A field without a column keeps the
// log line that says so, made once.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/typed_field.h"
#include "store/column_cache.h"

namespace tracer::store_detail {

struct PlanColumn {
  std::string name;  // upper-cased, as the statement quotes it
  int code = 0;      // Firebird's type code
  bool integer = false;
  bool blob = false;  // BLOB (a Bytes line goes in as its octets)
};

// Where a record field goes in its table.
struct FieldSlot {
  static constexpr int kNoColumn = -1;  // the table has no such column (logged)
  static constexpr int kSkip = -2;      // the Table line, or a column of no usable type
  int column = kSkip;                   // index into TablePlan::Columns(), or one of the above
  bool local_time = false;              // the LocalTime line: bound as a timestamp
  std::string unknown_line;             // "GetFieldDataType:: <table>:<name>=-1" (kNoColumn)
};

class TablePlan {
 public:
  TablePlan(std::string table, const ColumnCache& cache);

  const std::string& Table() const { return table_; }            // the record's Table value
  const std::string& Identifier() const { return identifier_; }  // TBMES_<Table>
  bool ValidIdentifier() const { return valid_identifier_; }
  const std::vector<PlanColumn>& Columns() const { return columns_; }

  // The slot of a record line: by its field id when the line has one from `names`, else by name.
  const FieldSlot& SlotOf(const RecordLine& line, const FieldNameTable* names);

 private:
  FieldSlot Resolve(std::string_view name) const;

  std::string table_;
  std::string identifier_;
  bool valid_identifier_ = false;
  std::vector<PlanColumn> columns_;
  std::unordered_map<std::string, int, StringHash, std::equal_to<>> column_of_name_;  // upper name
  // The slots of the fields seen, in a deque so that a slot stays where it is while others are
  // added (a plan holds pointers to their log lines during a row).
  std::deque<FieldSlot> slots_;
  // Index into slots_ by field id (-1: not seen yet), for the name table whose serial is
  // names_serial_.
  uint64_t names_serial_ = 0;
  std::vector<int32_t> by_id_;
  // Slots by line name, for lines without an id (node-based: slots stay in place).
  std::unordered_map<std::string, FieldSlot, StringHash, std::equal_to<>> by_name_;
};

// The plans of the tables seen since the column types were loaded, by the record's Table value.
class ColumnPlans {
 public:
  TablePlan& For(std::string_view table, const ColumnCache& cache);
  void Clear() noexcept { plans_.clear(); }

 private:
  static constexpr size_t kMaxPlans = 1024;  // Table values that are no table are not kept forever
  std::unordered_map<std::string, TablePlan, StringHash, std::equal_to<>> plans_;
};

// Columns that the service fills itself and that a database made before them lacks: a table
// without one skips the line quietly (no "GetFieldDataType" line for every row).
bool OptionalColumn(std::string_view upper_name);

// True when the identifier holds only letters, digits, '_' and '$' (safe to put into SQL text).
bool ValidTableIdentifier(std::string_view name);

}  // namespace tracer::store_detail
