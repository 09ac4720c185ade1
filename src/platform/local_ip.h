// This host's first IPv4 address that is not a loopback address, as dotted text; empty when
// there is none.
#pragma once

#include <string>

namespace tracer {

std::string GetLocalIP();

}  // namespace tracer
