// The column-type cache.
#include "store/column_cache.h"

#include "common/int_conv.h"
#include "common/string_list.h"

namespace tracer::store_detail {

namespace {

// Type code of a cache value "<code>|<name>": the integer before the first '|', else -1.
int CodeOf(std::string_view value) {
  // A value such as "8|INTEGER" gives 8, while "INTEGER" without a bar, "x|INTEGER" and blank text
  // all give -1.
  if (Trim(value).empty()) return -1;
  const size_t bar = value.find('|');
  if (bar == std::string_view::npos) return -1;
  int32_t code = 0;
  if (!TryStrToInt(value.substr(0, bar), code)) return -1;
  return code;
}

}  // namespace

void ColumnCache::Clear() {
  lines_.clear();
  tables_.clear();
  ordered_.clear();
}

// The line "orders:id=8|INTEGER" is filed as column ID with code 8 under table ORDERS. Without '='
// the whole line becomes the key and the code is -1; without ':' the column name is empty.
void ColumnCache::Add(std::string line) {
  const std::string_view text(line);
  const size_t eq = text.find('=');
  const std::string key = UpperCase(text.substr(0, eq));
  const size_t colon = key.find(':');
  const int code = eq == std::string_view::npos ? -1 : CodeOf(text.substr(eq + 1));
  const std::string table = colon == std::string::npos ? key : key.substr(0, colon);
  const std::string column = colon == std::string::npos ? std::string() : key.substr(colon + 1);
  tables_[table].emplace(column, code);  // the first line of a key wins
  // Unlike tables_, this list also takes repeated keys, so a reader such as TablePlan must drop
  // them itself.
  ordered_[table].push_back({column, code});
  // The move comes last because text is a view into line.
  lines_.push_back(std::move(line));
}

int ColumnCache::Find(std::string_view upper_table, std::string_view upper_column) const {
  const auto table = tables_.find(upper_table);
  if (table == tables_.end()) return -1;
  const auto column = table->second.find(upper_column);
  return column == table->second.end() ? -1 : column->second;
}

const std::vector<ColumnCache::Column>& ColumnCache::TableColumns(
    std::string_view upper_table) const {
  // The static empty vector lets the function return a reference that stays valid for an unknown
  // table.
  static const std::vector<Column> kNone;
  const auto it = ordered_.find(upper_table);
  return it == ordered_.end() ? kNone : it->second;
}

}  // namespace tracer::store_detail
