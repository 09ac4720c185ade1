// Hardware addresses behind IPv4 addresses of this host; everything else stays empty.
#include "platform/mac_address.h"

#include <gtest/gtest.h>

#include "platform/local_ip.h"

namespace tracer {
namespace {

using namespace std::chrono_literals;

TEST(MacAddress, LoopbackAndLocalAddresses) {
  EXPECT_EQ(GetMACAddress("127.0.0.1", false), "000000000000");
  EXPECT_EQ(GetMACAddress("127.0.0.1", true), "00-00-00-00-00-00");
  const std::string local = GetLocalIP();
  if (!local.empty()) {
    const std::string mac = GetMACAddress(local, false);
    EXPECT_EQ(mac.size(), 12u) << local;
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
  }
}

TEST(MacAddress, NotADottedAddressOrNoNeighbour) {
  for (const char* text : {"", "localhost", "capture-1", "127.0.0", "300.1.1.1", "127.0.0.1 "}) {
    EXPECT_EQ(GetMACAddress(text, false, 0ms), "") << text;
  }
  // A loopback address that no interface carries has no neighbour entry.
  EXPECT_EQ(GetMACAddress("127.0.0.2", false, 200ms), "");
}

}  // namespace
}  // namespace tracer
