// Option values of capture-sim.
#include "sim_options.h"

#include <charconv>
#include <stdexcept>

namespace tracer::sim {
namespace {

// Converts option strings strictly, refusing anything left over. Each parser prepares its full
// error text, splits the string at its separators and passes the numeric parts here together with
// an upper limit. An empty part, a stray character, an overflow or a value above the limit throws
// that text as std::invalid_argument.
uint64_t Number(std::string_view text, uint64_t max, const std::string& what) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
    throw std::invalid_argument(what);
  }
  return value;
}

}  // namespace

void ParseListen(const std::string& text, TSimOptions& options) {
  const std::string what = "--listen: expected ADDRESS:PORT, got '" + text + "'";
  // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:80"
  // splits into "[::1]" and "80".
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument(what);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Catches ":80" as well as "[]:80", whose brackets have just been removed.
  if (host.empty()) throw std::invalid_argument(what);
  options.ListenHost = host;
  options.ListenPort =
      static_cast<uint16_t>(Number(std::string_view(text).substr(colon + 1), 65535, what));
}

void ParseVersion(const std::string& text, TSimOptions& options) {
  const std::string what = "--version: expected A.B.C with numbers up to 65535, got '" + text + "'";
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) throw std::invalid_argument(what);
    options.Version[i] = static_cast<uint16_t>(Number(rest.substr(0, dot), 65535, what));
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
}

TTrafficMix ParseMix(const std::string& text) {
  const std::string what = "--mix: expected ss7=N,isdn=M, got '" + text + "'";
  // Starting from zero means a kind left out gets no traffic; if a key is repeated, its last value
  // counts.
  TTrafficMix mix{0, 0};
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) throw std::invalid_argument(what);
    const auto key = item.substr(0, equals);
    // The limit of a million per share keeps the sum below well inside 32 bits.
    const auto value = static_cast<uint32_t>(Number(item.substr(equals + 1), 1000000, what));
    if (key == "ss7") {
      mix.SS7 = value;
    } else if (key == "isdn") {
      mix.ISDN = value;
    } else {
      throw std::invalid_argument(what);
    }
  }
  if (mix.SS7 + mix.ISDN == 0) throw std::invalid_argument(what);
  return mix;
}

}  // namespace tracer::sim
