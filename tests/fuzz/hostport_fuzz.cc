// Host texts with and without ports, IPv6 literals bracketed, bare and scoped: a split host and
// port written back (an IPv6 host in brackets) split the same again; no host keeps a bracket; a
// numeric address reads back from its own text to the same address.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "platform/addressliteral.h"
#include "platform/netaddress.h"
#include "tests/fuzz/fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  SHostPort split;
  if (SplitHostPort(text, split)) {
    FUZZ_CHECK(!split.host.empty());
    FUZZ_CHECK(split.host.find_first_of("[]") == std::string::npos);
    FUZZ_CHECK(split.port == -1 || (split.port >= 1 && split.port <= 65535));
    std::string again = BracketHost(split.host);
    if (split.port >= 0) again += ":" + std::to_string(split.port);
    SHostPort reread;
    FUZZ_CHECK(SplitHostPort(again, reread));
    FUZZ_CHECK(reread.host == split.host && reread.port == split.port);
    FUZZ_CHECK(UnbracketHost(BracketHost(split.host)) == split.host);
  }

  sockaddr_storage address{};
  socklen_t length = 0;
  std::string host = text.substr(0, text.find('\0'));
  if (ParseNumericAddress(host, address, length)) {
    // The system reads an interface name after "%" only for link-local addresses; another
    // address with a numeric scope is shown with the name all the same.
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (address.ss_family == AF_INET6 && v6->sin6_scope_id != 0 &&
        !IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && !IN6_IS_ADDR_MC_LINKLOCAL(&v6->sin6_addr))
      return 0;
    SNetAddress net = SNetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&address), length);
    std::string shown = net.Text();
    sockaddr_storage again{};
    socklen_t againLength = 0;
    FUZZ_CHECK(ParseNumericAddress(shown, again, againLength));
    FUZZ_CHECK(againLength == length && std::memcmp(&again, &address, length) == 0);
  }
  return 0;
}
