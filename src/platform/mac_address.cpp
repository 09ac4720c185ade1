/*
 * Finds a hardware address in stages, cheapest first: the host's own interfaces, then the
 * neighbour table as it stands, then the same table polled after a datagram has been sent. The
 * helpers return nullopt for "not found here", which moves GetMACAddress on to its next stage,
 * while a Mac of zeros counts as an answer and ends the search.
 */
#include "platform/mac_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace tracer {

namespace {

using Mac = std::array<unsigned char, 6>;

std::string FormatMac(const Mac& mac, bool with_dashes) {
  // Six pairs and five dashes make 17 characters, plus the terminator; without dashes 13 bytes are
  // used.
  char text[18];
  if (with_dashes) {
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
  } else {
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
  }
  return text;
}

// The hardware address of the interface that carries this address, when it is one of ours.
std::optional<Mac> LocalInterfaceMac(in_addr address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  // The list has separate entries for an interface's IPv4 and link-layer addresses. The first pass
  // finds the name that goes with the IPv4 address, the second finds the AF_PACKET entry of that
  // name.
  std::string interface;
  for (const ifaddrs* it = list; it != nullptr && interface.empty(); it = it->ifa_next) {
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == address.s_addr) {
      interface = it->ifa_name;
    }
  }
  if (interface.empty()) return std::nullopt;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_PACKET &&
        interface == it->ifa_name) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
      Mac mac{};
      // Copies at most six bytes; a shorter hardware address leaves the rest zero.
      std::memcpy(mac.data(), ll->sll_addr, std::min<size_t>(ll->sll_halen, mac.size()));
      return mac;
    }
  }
  return Mac{};  // an interface without a link-layer address (e.g. a tunnel)
}

// A complete entry of the kernel's neighbour table for this address.
std::optional<Mac> NeighbourMac(const std::string& dotted) {
  std::ifstream arp("/proc/net/arp");
  std::string line;
  std::getline(arp, line);  // header
  while (std::getline(arp, line)) {
    std::istringstream fields(line);
    std::string ip, hw_type, flags, hw_address;
    fields >> ip >> hw_type >> flags >> hw_address;
    // The flags are hexadecimal text: 0x0 is an unresolved entry and is skipped, 0x6 has the bit
    // 0x2 and passes. stoul throws on text that is not a number, which GetMACAddress catches and
    // turns into an empty result.
    if (ip != dotted || (std::stoul(flags, nullptr, 16) & 0x2) == 0) continue;
    Mac mac{};
    unsigned int b[6];
    if (std::sscanf(hw_address.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5]) != 6) {
      return std::nullopt;
    }
    for (int i = 0; i < 6; ++i) mac[static_cast<size_t>(i)] = static_cast<unsigned char>(b[i]);
    return mac;
  }
  return std::nullopt;
}

// One empty datagram to the discard port makes the kernel resolve the neighbour.
void ProvokeResolution(in_addr address) {
  // Nothing is reported back: if the socket or the send fails, the caller's polling simply finds
  // no entry.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr = address;
  ::sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

}  // namespace

std::string GetMACAddress(std::string_view address, bool with_dashes,
                          std::chrono::milliseconds wait) {
  const std::string dotted(address);
  in_addr parsed{};
  if (::inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) return {};
  // Own addresses are tried first because the neighbour table lists other hosts.
  if (const auto mac = LocalInterfaceMac(parsed)) return FormatMac(*mac, with_dashes);
  try {
    if (const auto mac = NeighbourMac(dotted)) return FormatMac(*mac, with_dashes);
    ProvokeResolution(parsed);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Looks again about every 50 ms, so roughly 20 times for a wait of 1000 ms; a wait of zero
    // skips the loop.
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (const auto mac = NeighbourMac(dotted)) return FormatMac(*mac, with_dashes);
    }
  } catch (...) {
  }
  return {};
}

}  // namespace tracer
