// The plan of one record's insert: which lines have a column of the table (in record order),
// how each value is bound, and the key under which its prepared statement is kept. A plan object
// is reused from record to record so the hot path does not allocate once it has warmed up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_view.h"
#include "store/store.h"

namespace tracer::store_detail {

// One value of an insert statement. A value for an integer column that is a plain decimal
// integer is bound as an integer (typed binding); every other value as the text the engine
// converts, which stores the same value.
struct InsertValue {
  enum Kind { LocalTime, Null, Text, Integer } kind;
  std::string_view text;  // the line's value (Text, Integer)
  int64_t number = 0;     // Integer
};

struct InsertPlan {
  std::string table;                 // the record's Table value, unchanged
  std::string identifier;            // TBMES_<Table>
  std::vector<std::string> columns;  // upper-cased column names; only the first `count` are used
  std::vector<InsertValue> values;
  std::vector<std::string_view> unknown;  // line names without a column, in record order
  size_t count = 0;
  std::string key;  // statement cache key
};

// Fills the plan from the record and the column-type cache; with `typed`, plain integers for
// integer columns are bound as integers. Throws std::invalid_argument when TBMES_<Table> is not
// a valid identifier. Logs nothing.
void PlanInsert(const RecordView& record, InsertPlan& plan, bool typed);

// Writes the "GetFieldDataType:: <table>:<name>=-1" lines of the plan's unknown lines, twice
// (once for the columns, once for the values), when Protocol >= 1.
void LogUnknownLines(const InsertPlan& plan);

// The statement text: INSERT INTO TBMES_<Table> ("COL", ...) VALUES (?, ...).
std::string InsertSql(const InsertPlan& plan);

}  // namespace tracer::store_detail
