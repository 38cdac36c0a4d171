/*
 * Keeps an IPv4 or IPv6 socket address in one value and converts it to and from the system's
 * structures. The factories copy into common storage and set family and length; the other methods
 * branch on the family to choose the structure they read. An address of neither family gives port
 * 0, empty text and no match.
 */
#include "platform/netaddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

SNetAddress SNetAddress::FromV4(const sockaddr_in& address) {
  SNetAddress result;
  std::memcpy(&result.storage, &address, sizeof address);
  // Written again after the copy, so the result is IPv4 even if the caller left sin_family unset.
  result.storage.ss_family = AF_INET;
  result.length = sizeof address;
  return result;
}

SNetAddress SNetAddress::FromV6(const sockaddr_in6& address) {
  SNetAddress result;
  std::memcpy(&result.storage, &address, sizeof address);
  result.storage.ss_family = AF_INET6;
  result.length = sizeof address;
  return result;
}

SNetAddress SNetAddress::FromSockaddr(const sockaddr* address, socklen_t size) {
  if (address == nullptr) return {};
  // The size must cover the whole structure, since FromV4 copies all of it; a shorter one ends in
  // the empty result below.
  if (address->sa_family == AF_INET && size >= sizeof(sockaddr_in))
    return FromV4(*reinterpret_cast<const sockaddr_in*>(address));
  if (address->sa_family == AF_INET6 && size >= sizeof(sockaddr_in6))
    return FromV6(*reinterpret_cast<const sockaddr_in6*>(address));
  return {};
}

SNetAddress SNetAddress::Any(int family) {
  if (family == AF_INET6) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    return FromV6(any);
  }
  // Any family other than AF_INET6 ends up here, and the port stays 0.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  return FromV4(any);
}

SNetAddress SNetAddress::LoopbackV4(std::uint16_t port) {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  loopback.sin_port = htons(port);
  return FromV4(loopback);
}

std::uint16_t SNetAddress::Port() const {
  switch (Family()) {
    case AF_INET: return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    case AF_INET6: return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    default: return 0;
  }
}

void SNetAddress::SetPort(std::uint16_t port) {
  switch (Family()) {
    case AF_INET: reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port); break;
    case AF_INET6: reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port); break;
    default: break;
  }
}

std::string SNetAddress::Text() const {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = "";
  if (Family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
              sizeof text);
    return text;
  }
  if (Family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    std::string result = text;
    // The scope tells interfaces apart: fe80::1 with scope 2 reads fe80::1%eth0 if index 2 is
    // named eth0, or fe80::1%2 if it has no name.
    if (v6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = "";
      result += '%';
      result += if_indextoname(v6->sin6_scope_id, name) ? std::string(name)
                                                         : std::to_string(v6->sin6_scope_id);
    }
    return result;
  }
  return {};
}

bool SNetAddress::SameHost(const SNetAddress& other) const {
  if (Family() != other.Family()) return false;
  if (Family() == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&other.storage)->sin_addr.s_addr;
  if (Family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
    // The same link-local address on two interfaces means two hosts, so the scope must match too.
    return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
           a->sin6_scope_id == b->sin6_scope_id;
  }
  return false;
}

bool SNetAddress::ToV4(sockaddr_in& address) const {
  // On false the caller's structure is left untouched; IPv4-mapped IPv6 addresses are not
  // converted.
  if (Family() != AF_INET) return false;
  std::memcpy(&address, &storage, sizeof address);
  return true;
}
