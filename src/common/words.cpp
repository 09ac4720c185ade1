/*
 * Finds words by alternately skipping delimiters and word characters, so runs of delimiters never
 * produce empty words. GetWord builds on WordStart, and both rescan the text from its beginning on
 * each call.
 */
#include "common/words.h"

namespace tracer {

int CountWords(std::string_view text, const CharSet& delimiters) {
  int count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && InSet(delimiters, text[i])) ++i;
    // Trailing delimiters lead to the end of the text and must not count: "C5 00 " has two words.
    if (i < text.size()) ++count;
    while (i < text.size() && !InSet(delimiters, text[i])) ++i;
  }
  return count;
}

int WordStart(int n, std::string_view text, const CharSet& delimiters) {
  if (n <= 0) return 0;
  int count = 0;
  size_t i = 0;
  while (i < text.size() && count != n) {
    while (i < text.size() && InSet(delimiters, text[i])) ++i;
    if (i < text.size()) {
      ++count;
      // Positions are 1-based, leaving 0 to mean no such word: word 2 of "C5 00" starts at 4.
      if (count == n) return static_cast<int>(i) + 1;
    }
    while (i < text.size() && !InSet(delimiters, text[i])) ++i;
  }
  return 0;
}

std::string GetWord(int n, std::string_view text, const CharSet& delimiters) {
  const int start = WordStart(n, text, delimiters);
  if (start == 0) return {};
  size_t end = static_cast<size_t>(start) - 1;
  while (end < text.size() && !InSet(delimiters, text[end])) ++end;
  return std::string(text.substr(start - 1, end - (start - 1)));
}

}  // namespace tracer
