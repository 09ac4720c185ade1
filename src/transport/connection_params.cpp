// Parsing of the termination parameter text.
#include "transport/connection_params.h"

#include <charconv>

namespace tracer::transport {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "host:port", "[v6]:port", ":port", "host:" or "" (all parts optional here; the caller decides).
std::optional<TEndpointText> ParseEndpoint(std::string_view text) {
  text = Trim(text);
  TEndpointText result;
  if (text.empty()) return result;
  std::string_view host;
  std::string_view port;
  // Colons inside the brackets belong to the address, so the port is looked for only behind the
  // closing one. "[v6]:5000" gives port 5000, "[v6]" leaves it 0, and "[v6]5000" is refused.
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    // The last colon separates the port: "a:b:80" leaves the host "a:b", which still has a colon
    // and is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      host = text;
    } else {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (host.find(':') != std::string_view::npos)
        return std::nullopt;  // bare IPv6 needs brackets
    }
  }
  result.Host = std::string(Trim(host));
  port = Trim(port);
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must fill the whole text, so "80x" is refused. The range is checked before the
    // cast, which would turn 70000 into 4464.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    result.Port = static_cast<uint16_t>(value);
  }
  return result;
}

}  // namespace

std::optional<TConnectionParams> ParseConnectionParams(std::string_view text) {
  // The first comma ends the local part. ",server:7000" is valid and means any local address and
  // port, while the remote part needs both a host and a port other than 0.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto local = ParseEndpoint(text.substr(0, comma));
  auto remote = ParseEndpoint(text.substr(comma + 1));
  if (!local || !remote || remote->Host.empty() || remote->Port == 0) return std::nullopt;
  return TConnectionParams{std::move(*local), std::move(*remote)};
}

std::string EndpointText(std::string_view host, uint16_t port) {
  std::string text;
  if (host.find(':') != std::string_view::npos) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text.append(":").append(std::to_string(port));
}

}  // namespace tracer::transport
