/*
 * Reads and writes hosts as they stand in text. SplitHostPort separates a host from its port,
 * ParseNumericAddress turns a numeric host into a socket address without a name lookup, and the
 * remaining functions add or remove the brackets that keep an IPv6 host's colons apart from the
 * port's.
 */
#include "platform/addressliteral.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

namespace {

// "1" to "65535", digits only.
bool ParsePort(std::string_view text, int& port) {
  // Five digits at most keep the value below 100000, so the sum cannot overflow; leading zeros
  // within that length are accepted.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

// `out` is reset first and filled while reading, so after a false return it may hold a host and
// must not be used. A text without a port leaves the default in out.port.
bool SplitHostPort(std::string_view text, SHostPort& out) {
  out = SHostPort{};
  // A bracket stands only around a whole IPv6 host: a host holding one would be bracketed
  // again when written into a URL and read back as another host and port.
  if (text.find('[', 1) != std::string_view::npos) return false;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:3128" the bracket closes at 4, the host is "::1" and the rest ":3128". "[]" is
    // refused, and so is anything but a colon and a valid port after the bracket.
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    out.host = std::string(text.substr(1, close - 1));
    out.bracketed = true;
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && ParsePort(rest.substr(1), out.port);
  }
  // One colon separates a port, two or more make the whole text a host: "::1:8080" has no port, so
  // an IPv6 host with one needs brackets.
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    out.host = std::string(text);  // a bare IPv6 address: its colons are its own
    return text.find(']') == std::string_view::npos;
  }
  out.host = std::string(text.substr(0, colon));
  if (out.host.empty() || out.host.find(']') != std::string::npos) return false;
  if (colon == std::string_view::npos) return true;
  return ParsePort(text.substr(colon + 1), out.port);
}

bool ParseNumericAddress(const std::string& host, sockaddr_storage& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  if (host.empty()) return false;
  if (!LooksLikeIpv6(host)) {
    in_addr numeric{};
    // inet_aton also takes short forms such as "127.1" for 127.0.0.1. The port stays 0 from the
    // memset.
    if (!inet_aton(host.c_str(), &numeric)) return false;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr = numeric;
    length = sizeof(sockaddr_in);
    return true;
  }
  // getaddrinfo rather than inet_pton: it also reads the scope of a link-local address.
  addrinfo hints = {};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  // Keeps getaddrinfo to numeric text, so no name is ever looked up here.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
    // A URL writes the scope's "%" as "%25".
    std::size_t escaped = host.find("%25");
    // Only when the first "%" begins "%25" is a second read tried: "fe80::1%25eth0" becomes
    // "fe80::1%eth0". The text as given goes first, since "%25" can itself mean scope number 25.
    if (escaped == std::string::npos || host.find('%') != escaped) return false;
    std::string plain = host;
    plain.erase(escaped + 1, 2);
    if (::getaddrinfo(plain.c_str(), nullptr, &hints, &result) != 0) return false;
  }
  bool found = result != nullptr && result->ai_addr != nullptr &&
               result->ai_addrlen <= sizeof address;
  if (found) {
    std::memcpy(&address, result->ai_addr, result->ai_addrlen);
    length = static_cast<socklen_t>(result->ai_addrlen);
  }
  ::freeaddrinfo(result);
  return found;
}

std::string BracketHost(std::string_view host) {
  if (!LooksLikeIpv6(host)) return std::string(host);
  std::string text;
  text.reserve(host.size() + 2);
  text.push_back('[');
  text.append(host);
  text.push_back(']');
  return text;
}

std::string UnbracketHost(std::string_view host) {
  // The only "]" must be the last character, and "[]" is returned unchanged because nothing stands
  // inside it.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      host.find(']') == host.size() - 1)
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

std::string HostPortText(std::string_view host, std::uint16_t port) {
  // A host that already starts with a bracket is kept as it is, so it does not get a second pair.
  std::string text = host.empty() || host.front() != '[' ? BracketHost(host) : std::string(host);
  text += ':';
  text += std::to_string(port);
  return text;
}
