// CWaiter: the loop's one blocking point, an epoll set. Each registered descriptor carries a
// 64-bit key that tells the loop which source it belongs to. It owns the epoll descriptor and
// never interprets events itself.
#pragma once

#include <sys/epoll.h>

#include <cstdint>

class CWaiter {
 public:
  // Keys are a source kind in the top byte and the source's own number below it.
  enum EKind : std::uint64_t {
    kindWake = 0,
    kindSocket = 2,
    kindCallbackWatch = 3,
  };
  static constexpr std::uint64_t MakeKey(EKind kind, std::uint64_t id) {
    return (static_cast<std::uint64_t>(kind) << 56) | (id & ((std::uint64_t{1} << 56) - 1));
  }
  static constexpr EKind KindOf(std::uint64_t key) { return static_cast<EKind>(key >> 56); }
  static constexpr std::uint64_t IdOf(std::uint64_t key) {
    return key & ((std::uint64_t{1} << 56) - 1);
  }

  CWaiter();
  ~CWaiter();
  CWaiter(const CWaiter&) = delete;
  CWaiter& operator=(const CWaiter&) = delete;

  bool IsValid() const { return m_epoll >= 0; }
  // 0 or errno.
  int Add(int fd, std::uint32_t events, std::uint64_t key);
  int Modify(int fd, std::uint32_t events, std::uint64_t key);
  int Remove(int fd);
  // Waits up to timeoutMs (-1 forever) and returns the number of events stored (0 on EINTR).
  int Wait(epoll_event* events, int capacity, int timeoutMs);

 private:
  int m_epoll = -1;
};
