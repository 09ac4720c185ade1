// The hardware (MAC) address behind an IPv4 address, as 12 upper-case hexadecimal digits
// (or with dashes). An address of this host gives its interface's hardware address (loopback:
// 000000000000); any other address is looked up in the kernel's neighbour table, after a
// datagram has provoked its resolution, waiting at most one second. Empty when the text is not a
// dotted IPv4 address or no hardware address can be found.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tracer {

std::string GetMACAddress(std::string_view address, bool with_dashes,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

}  // namespace tracer
