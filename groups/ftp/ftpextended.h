// The extended data-connection commands of FTP for either address family: the port an EPSV
// reply names and the EPRT line that names our listener. Functions over texts and socket
// addresses; the data channel owns the connections, and nothing here judges which mode to use.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

// The port of an EPSV reply, "(|||6446|)": three equal delimiters (any printable character but a
// digit), 1 to 65535, the delimiter again. The first such run in the text counts, parentheses or
// not; false when there is none. An EPSV reply names no address: the data connection goes to
// the control connection's peer.
bool FindExtendedPassivePort(std::string_view text, std::uint16_t& port);

// "EPRT |1|10.0.0.1|6446|\r\n" or "EPRT |2|2001:db8::7|6446|\r\n" for our listener's address
// (an IPv4-mapped IPv6 address goes as IPv4; a scope is never sent, the server could not use
// it). Empty for an address of no family we know.
std::string ExtendedPortLine(const sockaddr_storage& address, std::uint16_t port);
