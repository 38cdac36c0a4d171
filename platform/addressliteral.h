// Host texts as scripts and URLs write them: a name or a numeric address, an IPv6 address bare
// ("::1") or in brackets ("[::1]", "[fe80::1%eth0]:21"), with or without a ":port". Pure
// functions over texts and socket addresses; nothing here looks a name up or opens a socket.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

struct SHostPort {
  std::string host;        // brackets removed
  int port = -1;           // -1 when the text names none
  bool bracketed = false;  // the text wrote the host in brackets
};

// Splits "name", "name:port", "1.2.3.4:port", "[v6]", "[v6]:port" and a bare IPv6 address
// (two colons or more and no brackets: all of it is the host). False for an empty host, a
// bracket inside the host, an unclosed bracket, text after "]" that is not ":port", and a port
// that is not 1 to 65535.
bool SplitHostPort(std::string_view text, SHostPort& out);

// A numeric address: IPv4 in the forms inet_aton takes, or IPv6 with an optional scope
// ("%eth0" or "%2", or "%25eth0" as a URL writes it) where the platform knows that interface. True with the socket address
// (port 0) and its length filled.
bool ParseNumericAddress(const std::string& host, sockaddr_storage& address, socklen_t& length);

// True when the host text could only be an IPv6 literal (it holds a colon).
inline bool LooksLikeIpv6(std::string_view host) {
  return host.find(':') != std::string_view::npos;
}

// The host as it goes into a URL or a Host header: an IPv6 literal in brackets, else as is.
std::string BracketHost(std::string_view host);
// The host a script names on its own ("[::1]" or "::1"): the text without its brackets when
// it is wholly one bracketed host, else unchanged.
std::string UnbracketHost(std::string_view host);
// "host:port" as texts name a peer: "[::1]:21" for an IPv6 host, bracketed once.
std::string HostPortText(std::string_view host, std::uint16_t port);
