// The termination parameter text.
#include "transport/connection_params.h"

#include <gtest/gtest.h>

namespace tracer::transport {
namespace {

// The text is local end, comma, remote end. A missing local host or port becomes an empty string
// or 0, spaces around each part are dropped, and the brackets of an IPv6 host are not kept.
TEST(ConnectionParams, ParsesLocalAndRemoteEndpoints) {
  struct TCase {
    const char* text;
    const char* local_host;
    uint16_t local_port;
    const char* remote_host;
    uint16_t remote_port;
  };
  for (const auto& c :
       {TCase{"127.0.0.1:0,127.0.0.2:5001", "127.0.0.1", 0, "127.0.0.2", 5001},
        TCase{":,localhost:6000", "", 0, "localhost", 6000},
        TCase{",10.1.1.1:1", "", 0, "10.1.1.1", 1},
        TCase{" 127.0.0.1 : 4000 , 127.0.0.1 : 4001 ", "127.0.0.1", 4000, "127.0.0.1", 4001},
        TCase{"[::1]:0,[::1]:7000", "::1", 0, "::1", 7000}}) {
    const auto params = ParseConnectionParams(c.text);
    ASSERT_TRUE(params.has_value()) << c.text;
    EXPECT_EQ(params->Local.Host, c.local_host) << c.text;
    EXPECT_EQ(params->Local.Port, c.local_port) << c.text;
    EXPECT_EQ(params->Remote.Host, c.remote_host) << c.text;
    EXPECT_EQ(params->Remote.Port, c.remote_port) << c.text;
  }
}

// Port 0 is accepted for the local end but not for the remote one, and 65536 is just past the
// 16-bit range. A bad local port spoils the text even when the remote end is good. An IPv6 host
// needs both brackets.
TEST(ConnectionParams, RefusesTextWithoutAUsableRemoteEnd) {
  for (const char* text :
       {"", "127.0.0.1:5000", "127.0.0.1:0,127.0.0.1", "127.0.0.1:0,127.0.0.1:0",
        "127.0.0.1:0,:5000", "127.0.0.1:x,127.0.0.1:5000", "127.0.0.1:0,127.0.0.1:65536",
        "127.0.0.1:0,::1:5000", "127.0.0.1:0,[::1:5000"}) {
    EXPECT_FALSE(ParseConnectionParams(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tracer::transport
