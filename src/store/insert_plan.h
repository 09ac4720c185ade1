// The plan of one record's insert: which lines have a column of the table (in record order), how
// each value is bound, and the key under which its prepared statement is kept. The lines find
// their columns through the table's column plan; a plan object is reused from record to record
// so the hot path does not allocate once it has warmed up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/column_plan.h"
#include "store/record_view.h"

namespace tracer::store_detail {

// One value of an insert statement. Integers of a typed record go to integer columns as integers,
// and so does a text value that is a plain decimal integer (typed binding); LocalTime goes as a
// timestamp; a Bytes line (hexadecimal text) goes to a BLOB column as its octets: bound as an
// octet string that the engine makes the blob of (Octets), or, beyond the longest string
// parameter, written as a blob first and bound by its id (Blob); every other value as the text
// the engine converts, which stores the same value.
struct InsertValue {
  enum Kind { LocalTime, Null, Text, Integer, Octets, Blob } kind;
  std::string_view text;  // the line's value as shown (Bytes: hexadecimal)
  int64_t number = 0;     // Integer
  double days = 0;        // LocalTime, when the line is a typed time
  bool typed_time = false;
};

struct InsertPlan {
  TablePlan* table = nullptr;
  std::vector<int> columns;  // index into the table's columns, per value
  std::vector<InsertValue> values;
  std::vector<const std::string*> unknown;  // the log lines of lines without a column
  std::string key;                          // statement cache key
};

// Fills the plan from the record and its table's column plan; with `typed`, integers for integer
// columns are bound as integers. Throws std::invalid_argument when TBMES_<Table> is not a valid
// identifier. Logs nothing.
void PlanInsert(const RecordView& record, TablePlan& table, InsertPlan& plan, bool typed);

// The statement text: INSERT INTO TBMES_<Table> ("COL", ...) VALUES (?, ...).
std::string InsertSql(const InsertPlan& plan);

}  // namespace tracer::store_detail
