// Splits a comma-separated list the way the settings' table lists are read: items are separated
// by commas; blanks and control characters also end an unquoted item and are skipped between
// items; an item that begins with a double quote runs to the matching quote ("" stands for one
// quote) and may hold commas and blanks; a comma at the very end yields a final empty item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tracer {

std::vector<std::string> SplitCommaText(std::string_view text);

}  // namespace tracer
