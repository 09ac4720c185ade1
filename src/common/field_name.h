// Column name of a record line: the first 30 characters, every character that is not an ASCII
// letter or digit turned into '_', and a first character that is not a letter turned into 'A'
// (only for names of two characters or more).
#pragma once

#include <string>
#include <string_view>

namespace tracer {

inline constexpr size_t kMaxFieldNameLength = 30;

std::string MakeFieldName(std::string_view name);

}  // namespace tracer
