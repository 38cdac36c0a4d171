// SNetAddress: one socket address of either family (IPv4 or IPv6), held as a sockaddr_storage and
// its length, so every stream, listener and lookup speaks one type and none is IPv4-only.
// A plain value: it owns nothing, resolves nothing and never touches a socket.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

struct SNetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;  // 0: no address

  static SNetAddress FromV4(const sockaddr_in& address);
  static SNetAddress FromV6(const sockaddr_in6& address);
  // Copies `size` bytes of a sockaddr of either family; an empty address for any other.
  static SNetAddress FromSockaddr(const sockaddr* address, socklen_t size);
  // The wildcard address of `family` (AF_INET or AF_INET6), port 0.
  static SNetAddress Any(int family);
  // IPv4 loopback, 127.0.0.1, at `port`.
  static SNetAddress LoopbackV4(std::uint16_t port = 0);

  bool Empty() const { return length == 0; }
  int Family() const { return length == 0 ? AF_UNSPEC : storage.ss_family; }
  // In host order; 0 for an empty address.
  std::uint16_t Port() const;
  void SetPort(std::uint16_t port);
  // The host part in words: "127.0.0.1", "::1", "fe80::1%eth0" (no port, no brackets).
  std::string Text() const;
  // Same family and same host part (the port and, for IPv6, the flow label are not compared).
  bool SameHost(const SNetAddress& other) const;
  // The IPv4 form, for the parts that speak IPv4 only (PORT, PASV); false for IPv6.
  bool ToV4(sockaddr_in& address) const;

  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&storage); }
};
