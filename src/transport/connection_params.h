// The parameter text of a termination: "local address:local port,remote address:remote port".
// An empty local address or a local port of 0 means any; IPv6 addresses may stand in brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tracer::transport {

struct TEndpointText {
  std::string Host;   // empty = any
  uint16_t Port = 0;  // 0 = any
};

struct TConnectionParams {
  TEndpointText Local;
  TEndpointText Remote;
};

// Parses the parameter text; nullopt when it is malformed or names no remote host and port.
std::optional<TConnectionParams> ParseConnectionParams(std::string_view text);

// "host:port", with brackets around an IPv6 host.
std::string EndpointText(std::string_view host, uint16_t port);

}  // namespace tracer::transport
