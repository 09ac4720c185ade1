/*
 * Loads the endpoint's token, checks an Authorization header against it, and holds the helpers for
 * loopback hosts and masked numbers. A header is trimmed, split into scheme and credentials,
 * decoded if it is basic authentication, and then compared with the token. The functions share no
 * state, so request threads may call them at the same time.
 */
#include "http/http_access.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tracer::http {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// The result is a view into the caller's text, so it lives no longer than that text; blank text
// gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The part after a case-insensitive authentication scheme and its blank, or nothing.
bool AfterScheme(std::string_view value, std::string_view scheme, std::string_view& rest) {
  // Only the header's side is lowered below, so `scheme` must be passed in lower case.
  if (value.size() <= scheme.size() || value[scheme.size()] != ' ') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i]) return false;
  }
  rest = Trimmed(value.substr(scheme.size() + 1));
  return true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string LoadToken(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("HttpToken=" + path +
                             ": cannot read the token file: " + std::strerror(errno));
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw std::runtime_error("HttpToken=" + path + ": cannot read the token file");
  const std::string token(Trimmed(content.str()));
  if (token.empty()) throw std::runtime_error("HttpToken=" + path + ": the token file is empty");
  // Checked after trimming, so a final line end is accepted while a second line or an inner blank
  // is refused.
  if (token.find_first_of(kBlanks) != std::string::npos)
    throw std::runtime_error("HttpToken=" + path + ": the token must be one line without blanks");
  return token;
}

// The loop runs over `expected` alone, and bytes missing from `given` count as 0. The length goes
// into `difference` first, or a longer text that begins with the token would pass as equal.
bool ConstantTimeEquals(std::string_view given, std::string_view expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // `count` is the number of bits not yet written out; older bits simply shift out of the top.
  // "TWE" brings 18 bits, gives the bytes "Ma" and leaves 2 over. A single character leaves 6 and
  // is refused. After a failure `out` may hold the part decoded so far.
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return count < 6;  // a lone sixth of a byte is no base64
}

bool Authorizes(std::string_view authorization, std::string_view token) {
  if (token.empty()) return false;
  authorization = Trimmed(authorization);
  std::string_view rest;
  if (AfterScheme(authorization, "bearer", rest)) return ConstantTimeEquals(rest, token);
  if (AfterScheme(authorization, "basic", rest)) {
    std::string decoded;
    if (!Base64Decode(rest, decoded)) return false;
    // The first colon ends the user name, so the token itself may contain colons.
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    return ConstantTimeEquals(std::string_view(decoded).substr(colon + 1), token);
  }
  return false;
}

// Names other than "localhost" are not resolved and count as not loopback. Brackets are taken off
// first, since inet_pton accepts "::1" but not "[::1]".
bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string MaskDigits(std::string_view digits, int32_t visible) {
  std::string out(digits);
  // With 3 visible, "123456789" becomes "******789", while "123" comes back whole.
  if (visible <= 0 || out.size() <= static_cast<size_t>(visible)) return out;
  for (size_t i = 0; i + static_cast<size_t>(visible) < out.size(); ++i) out[i] = '*';
  return out;
}

}  // namespace tracer::http
