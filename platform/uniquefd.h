// CUniqueFd: sole owner of one open descriptor, closed on every path out of the scope that holds
// it. Release hands the descriptor over (to a close whose result counts, or to another owner);
// it never duplicates, reopens or reports a close failure by itself.
#pragma once

#include <unistd.h>

class CUniqueFd {
 public:
  CUniqueFd() = default;
  explicit CUniqueFd(int fd) : m_fd(fd) {}
  ~CUniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;

  int Get() const { return m_fd; }
  // Closes the descriptor held and owns `fd` instead.
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // The descriptor, no longer owned; -1 is left behind.
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};
