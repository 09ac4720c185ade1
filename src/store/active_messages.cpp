// The ActiveMessages rule shared by the store backends.
#include "store/active_messages.h"

#include "common/string_list.h"

namespace tracer {

bool ActiveMessagesList(std::string_view active, std::string_view table) {
  if (Trim(table).empty()) return false;
  // An entry of the list is the name followed by ','.
  for (size_t at = active.find(table); at != std::string_view::npos;
       at = active.find(table, at + 1))
    if (at + table.size() < active.size() && active[at + table.size()] == ',') return true;
  return false;
}

}  // namespace tracer
