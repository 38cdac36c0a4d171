/*
 * Checks the EPSV port parser and the EPRT line writer with tables of cases, with no connection
 * made. Each loop puts its case's text into the trace, so a failure names the row it came from.
 * The socket addresses for the second table are built from text by a helper.
 */
#include "groups/ftp/ftpextended.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace {

TEST(FindExtendedPassivePort, ReadsThePortWhateverTheDelimiter) {
  struct SCase {
    const char* text;
    int port;  // -1: none found
  };
  const SCase cases[] = {
      {" Entering Extended Passive Mode (|||6446|)", 6446},
      {" Entering Extended Passive Mode (!!!1!)", 1},
      {" ok (###65535#)", 65535},
      {" |||2121|", 2121},  // no parentheses
      {" (|||0|)", -1},
      {" (|||65536|)", -1},
      {" (|||6446)", -1},         // the closing delimiter is missing
      {" (|||6446!)", -1},        // a different closing delimiter
      {" (||6446|)", -1},         // two delimiters only
      {" (111234561)", -1},       // digits are no delimiter
      {" (|||1234567|)", -1},     // too many digits
      {" (|||)", -1},
      {" Entering Passive Mode (127,0,0,1,4,1)", -1},
      {" (|x|6446|) then |||21|", 21},  // a malformed run, then a good one
  };
  // The rows cover both ends of the port range, and 0 and 65536 just outside it. In "|||1234567|"
  // the parser takes 123456 and then meets 7 instead of the delimiter; in the last row it must go
  // on past the malformed run to reach 21.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint16_t port = 0;
    ASSERT_EQ(FindExtendedPassivePort(c.text, port), c.port >= 0);
    if (c.port >= 0) {
      EXPECT_EQ(port, c.port);
    }
  }
}

// For a family other than the two handled, the storage stays zeroed, its family field included;
// the AF_UNIX row relies on this to get an address that yields an empty line.
sockaddr_storage Address(int family, const char* text, unsigned scope = 0) {
  sockaddr_storage address{};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, text, &v4.sin_addr);
  } else if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &v6.sin6_addr);
  }
  return address;
}

// The fe80::1 row carries the loopback interface's index as its scope, and the expected line shows
// that no "%lo" follows the address. The mapped row must come out as protocol 1, though its socket
// address is AF_INET6.
TEST(ExtendedPortLine, NamesTheFamilyTheAddressAndThePort) {
  struct SCase {
    sockaddr_storage address;
    std::uint16_t port;
    const char* line;
  };
  const SCase cases[] = {
      {Address(AF_INET, "10.0.0.1"), 6446, "EPRT |1|10.0.0.1|6446|\r\n"},
      {Address(AF_INET6, "::1"), 21, "EPRT |2|::1|21|\r\n"},
      {Address(AF_INET6, "2001:db8::7"), 65535, "EPRT |2|2001:db8::7|65535|\r\n"},
      {Address(AF_INET6, "fe80::1", if_nametoindex("lo")), 5000, "EPRT |2|fe80::1|5000|\r\n"},
      {Address(AF_INET6, "::ffff:127.0.0.1"), 7000, "EPRT |1|127.0.0.1|7000|\r\n"},
      {Address(AF_UNIX, ""), 7000, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ExtendedPortLine(c.address, c.port), c.line);
  }
}

}  // namespace
