// Comma-separated lists with quoted items.
#include "store/comma_text.h"

namespace tracer {

namespace {
bool IsBlank(char c) {
  // The cast keeps bytes from 0x80 up from counting as blanks where char is signed.
  return c != '\0' && static_cast<unsigned char>(c) <= ' ';
}
}  // namespace

// For example, the text a "b,c" ,d, gives four items: a, then b,c, then d, then an empty one. A
// blank alone is enough to separate two items.
std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t p = 0;
  const size_t n = text.size();
  auto skip_blanks = [&] {
    while (p < n && IsBlank(text[p])) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      // Without a closing quote the item runs to the end of the text.
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t begin = p;
      while (p < n && !IsBlank(text[p]) && text[p] != ',') ++p;
      item.assign(text.substr(begin, p - begin));
    }
    items.push_back(std::move(item));
    skip_blanks();
    if (p < n && text[p] == ',') {
      ++p;
      if (p == n) items.emplace_back();  // trailing comma: one final empty item
      skip_blanks();
    }
  }
  return items;
}

}  // namespace tracer
