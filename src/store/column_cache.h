// The column-type cache: "<TABLE>:<COLUMN>=<type code>|<type name>" lines of the active tables,
// in load order, with an index for look-ups (keys compared without regard to case, the first line
// of a key wins). Lives for the whole process; used only under the database lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracer::store_detail {

class ColumnCache {
 public:
  void Clear();
  void Add(std::string line);
  const std::vector<std::string>& Lines() const { return lines_; }

  // Type code of the column, or -1. Both names must already be upper-cased; the column is a
  // MakeFieldName result.
  int Find(std::string_view upper_table, std::string_view upper_column) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Columns = std::unordered_map<std::string, int, Hash, std::equal_to<>>;

  std::vector<std::string> lines_;
  std::unordered_map<std::string, Columns, Hash, std::equal_to<>> tables_;
};

ColumnCache& TheColumnCache();

}  // namespace tracer::store_detail
