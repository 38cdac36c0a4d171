/*
 * Reads the port out of an EPSV reply and writes the EPRT line for a listening address. Both
 * functions keep no state: the parser tries each position of the text until a whole run fits, and
 * the writer picks protocol number and address text from the socket address's family.
 */
#include "groups/ftp/ftpextended.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

#include "engine/errortext.h"

bool FindExtendedPassivePort(std::string_view text, std::uint16_t& port) {
  for (std::size_t start = 0; start + 4 < text.size(); ++start) {
    const unsigned char mark = static_cast<unsigned char>(text[start]);
    if (mark < 33 || mark > 126 || std::isdigit(mark)) continue;
    if (text[start + 1] != text[start] || text[start + 2] != text[start]) continue;
    std::size_t at = start + 3;
    unsigned value = 0;
    // Stopping at six digits keeps `value` from overflowing; a seventh is then found where the
    // delimiter should be, and the run is rejected.
    std::size_t digits = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 6) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0 || at >= text.size() || text[at] != text[start]) continue;
    // `port` is written only on success, so a rejected run leaves the caller's value alone.
    if (value < 1 || value > 65535) continue;
    port = static_cast<std::uint16_t>(value);
    return true;
  }
  return false;
}

std::string ExtendedPortLine(const sockaddr_storage& address, std::uint16_t port) {
  char text[INET6_ADDRSTRLEN] = "";
  int protocol = 0;
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    protocol = 1;
  } else if (address.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
      protocol = 1;
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
      protocol = 2;
    }
  }
  if (protocol == 0) return "";
  return StringFormat("EPRT |%d|%s|%u|\r\n", protocol, text, static_cast<unsigned>(port));
}
