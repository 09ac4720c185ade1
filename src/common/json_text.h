// JSON string literals: the text quoted, with '"', '\\' and control characters escaped (other
// octets pass as they are).
#pragma once

#include <string>
#include <string_view>

namespace tracer {

void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

}  // namespace tracer
