// The column-type cache: "<TABLE>:<COLUMN>=<type code>|<type name>" lines of the active tables,
// in load order, with an index for look-ups (keys compared without regard to case, the first line
// of a key wins). Owned by the store; used only under the database lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracer::store_detail {

// A string hash that also takes string views (look-ups without a copy).
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class ColumnCache {
 public:
  struct Column {
    std::string name;  // upper-cased
    int code;
  };

  void Clear();
  void Add(std::string line);
  const std::vector<std::string>& Lines() const { return lines_; }

  // Type code of the column, or -1. Both names must already be upper-cased; the column is a
  // MakeFieldName result.
  int Find(std::string_view upper_table, std::string_view upper_column) const;
  // The columns of a table in load order (empty when the table was not loaded).
  const std::vector<Column>& TableColumns(std::string_view upper_table) const;

 private:
  using Columns = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;

  std::vector<std::string> lines_;
  std::unordered_map<std::string, Columns, StringHash, std::equal_to<>> tables_;
  std::unordered_map<std::string, std::vector<Column>, StringHash, std::equal_to<>> ordered_;
};

}  // namespace tracer::store_detail
