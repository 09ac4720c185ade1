/*
 * Cuts the name first and then replaces characters one for one, so different names can end up as
 * the same column name.
 */
#include "common/field_name.h"

namespace tracer {

namespace {
bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

std::string MakeFieldName(std::string_view name) {
  std::string out(name.substr(0, kMaxFieldNameLength));
  for (char& c : out) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c)) c = '_';
  }
  // Runs after the replacement, so "-ab" gives "Aab", while a lone "7" stays "7".
  if (out.size() >= 2 && !IsAsciiLetter(out[0])) out[0] = 'A';
  return out;
}

}  // namespace tracer
