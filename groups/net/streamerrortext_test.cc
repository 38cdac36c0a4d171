#include "groups/net/streamerrortext.h"

#include <gtest/gtest.h>

namespace {

// An IPv6 host is bracketed once, so its port can be told from its address.
TEST(HostPortText, BracketsABareIpv6HostOnce) {
  const struct {
    const char* host;
    std::uint16_t port;
    const char* text;
  } cases[] = {
      {"127.0.0.1", 80, "127.0.0.1:80"},
      {"proxy.example", 3128, "proxy.example:3128"},
      {"::1", 8080, "[::1]:8080"},
      {"fe80::1%eth0", 21, "[fe80::1%eth0]:21"},
      {"[::1]", 3128, "[::1]:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPortText(c.host, c.port), c.text) << c.host;
}

}  // namespace
