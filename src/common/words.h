// Word splitting over a set of delimiter characters. Word numbers and positions are 1-based.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

namespace tracer {

using CharSet = std::bitset<256>;

// Control characters, blank and " ' ( ) , . / : ; [ \ ] ` { }
extern const CharSet DefaultWordDelimiters;

CharSet MakeCharSet(std::string_view chars);
inline bool InSet(const CharSet& set, char c) { return set[static_cast<unsigned char>(c)]; }

int CountWords(std::string_view text, const CharSet& delimiters);
int WordStart(int n, std::string_view text, const CharSet& delimiters);
std::string GetWord(int n, std::string_view text, const CharSet& delimiters);

}  // namespace tracer
