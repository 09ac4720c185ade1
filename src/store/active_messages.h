// Whether a record's Table is in the ActiveMessages setting: the name followed by ',' somewhere
// in the list (the list keeps its trailing comma), compared case-sensitively; a blank name never
// is. One rule for every store backend, so the setting means the same on each.
#pragma once

#include <string_view>

namespace tracer {

bool ActiveMessagesList(std::string_view active_messages, std::string_view table);

}  // namespace tracer
