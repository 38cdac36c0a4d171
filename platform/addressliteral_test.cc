/*
 * Pins down how host texts are split, parsed and put back together, mostly through tables of
 * inputs and expected results. The splitting cases go from text to host, port and bracket flag;
 * the parsing cases take a host without brackets on to a socket address. The last tests take
 * brackets off or put them on. The scope test needs a network interface named "lo"; the others
 * depend on their texts alone.
 */
#include "platform/addressliteral.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>

namespace {

TEST(SplitHostPort, SplitsEveryWayAHostIsWritten) {
  struct SCase {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool bracketed;
  };
  // The ports probe both ends of the range: 65535 passes, while 0 and 65536 are refused.
  const SCase cases[] = {
      {"example.org", true, "example.org", -1, false},
      {"example.org:2121", true, "example.org", 2121, false},
      {"10.0.0.1:21", true, "10.0.0.1", 21, false},
      {"::1", true, "::1", -1, false},
      {"fe80::1%eth0", true, "fe80::1%eth0", -1, false},
      {"2001:db8::7", true, "2001:db8::7", -1, false},
      {"[::1]", true, "::1", -1, true},
      {"[::1]:8080", true, "::1", 8080, true},
      {"[fe80::1%eth0]:21", true, "fe80::1%eth0", 21, true},
      {"[::ffff:127.0.0.1]:65535", true, "::ffff:127.0.0.1", 65535, true},
      {"", false, "", -1, false},
      {":21", false, "", -1, false},
      {"[]", false, "", -1, false},
      {"[::1", false, "", -1, false},
      {"[::1]8080", false, "", -1, false},
      {"[::1]:", false, "", -1, false},
      {"[::1]:0", false, "", -1, false},
      {"[::1]:65536", false, "", -1, false},
      {"host:80x", false, "", -1, false},
      {"host:", false, "", -1, false},
      // A bracket inside a host: written back bracketed, it would read as another host.
      {"a::1]:80", false, "", -1, false},
      {"[[::1]:80", false, "", -1, false},
      {"host]:80", false, "", -1, false},
      {"::1]", false, "", -1, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.text);
    SHostPort out;
    ASSERT_EQ(SplitHostPort(c.text, out), c.ok);
    // After a refusal the fields of the result are not looked at, so the host, port and flag in
    // those rows are only fillers.
    if (!c.ok) continue;
    EXPECT_EQ(out.host, c.host);
    EXPECT_EQ(out.port, c.port);
    EXPECT_EQ(out.bracketed, c.bracketed);
  }
}

TEST(ParseNumericAddress, ReadsBothFamiliesAndRefusesNames) {
  struct SCase {
    const char* host;
    int family;  // 0: not numeric
    const char* text;
  };
  // In "127.1" the last part fills the three remaining bytes, which gives 127.0.0.1.
  // "2001:DB8::0:7" comes back in lower case with its zeros shortened, because the text compared
  // is the one inet_ntop writes.
  const SCase cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"127.1", AF_INET, "127.0.0.1"},  // the short forms scripts have always been allowed
      {"::1", AF_INET6, "::1"},
      {"2001:DB8::0:7", AF_INET6, "2001:db8::7"},
      {"::ffff:10.1.2.3", AF_INET6, "::ffff:10.1.2.3"},
      {"localhost", 0, ""},
      {"::1::2", 0, ""},
      {"1.2.3.4.5", 0, ""},
      {"[::1]", 0, ""},
      {"", 0, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.host);
    sockaddr_storage address{};
    socklen_t length = 0;
    ASSERT_EQ(ParseNumericAddress(c.host, address, length), c.family != 0);
    if (c.family == 0) continue;
    ASSERT_EQ(address.ss_family, c.family);
    char text[INET6_ADDRSTRLEN] = {};
    // The address bytes lie at different offsets in the two structures, so the family decides
    // which member inet_ntop reads.
    const void* bytes = c.family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(address).sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
    inet_ntop(c.family, bytes, text, sizeof text);
    EXPECT_STREQ(text, c.text);
    // The length is that of the family's own structure, not of the larger sockaddr_storage holding
    // it.
    EXPECT_EQ(length, c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  }
}

TEST(ParseNumericAddress, KeepsTheScopeOfALinkLocalAddress) {
  // The index is asked for at run time. Zero means failure here and "no scope" in sin6_scope_id,
  // so going on with it would let a lost scope pass.
  unsigned loopback = if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  for (const std::string& scope :
       {std::string("lo"), std::to_string(loopback), std::string("25lo")}) {
    SCOPED_TRACE(scope);
    sockaddr_storage address{};
    socklen_t length = 0;
    ASSERT_TRUE(ParseNumericAddress("fe80::1%" + scope, address, length));
    EXPECT_EQ(reinterpret_cast<sockaddr_in6&>(address).sin6_scope_id, loopback);
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  // An unknown interface fails the whole address instead of yielding one whose scope was silently
  // dropped.
  EXPECT_FALSE(ParseNumericAddress("fe80::1%no-such-interface0", address, length));
}

TEST(UnbracketHost, TakesOffOnlyBracketsAroundTheWholeHost) {
  EXPECT_EQ(UnbracketHost("[::1]"), "::1");
  EXPECT_EQ(UnbracketHost("[fe80::1%eth0]"), "fe80::1%eth0");
  EXPECT_EQ(UnbracketHost("::1"), "::1");
  EXPECT_EQ(UnbracketHost("[::1]:21"), "[::1]:21");
  EXPECT_EQ(UnbracketHost("[]"), "[]");
  // The outer characters are brackets, but another closes before the end, so this is not one
  // bracketed host.
  EXPECT_EQ(UnbracketHost("[a]b]"), "[a]b]");
  EXPECT_EQ(UnbracketHost("example.org"), "example.org");
}

TEST(BracketHost, BracketsOnlyIpv6Literals) {
  EXPECT_EQ(BracketHost("::1"), "[::1]");
  EXPECT_EQ(BracketHost("fe80::1%eth0"), "[fe80::1%eth0]");
  EXPECT_EQ(BracketHost("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(BracketHost("example.org"), "example.org");
}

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
