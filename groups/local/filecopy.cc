#include "groups/local/filecopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kBufferSize = 128 * 1024;

}  // namespace

extern const char* const kSameFileText;

bool CFileCopy::Open(const std::string& source, const std::string& target, std::string& reason) {
  Abandon();
  // Non-blocking, so that a pipe in the set cannot hang the run.
  m_in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (m_in < 0 || ::fstat(m_in, &m_from) != 0) {
    reason = std::strerror(errno);
    Abandon();
    return false;
  }
  if (!S_ISREG(m_from.st_mode)) {
    reason = std::strerror(S_ISDIR(m_from.st_mode) ? EISDIR : EINVAL);
    Abandon();
    return false;
  }
  ::fcntl(m_in, F_SETFL, 0);
  struct stat to {};
  if (::stat(target.c_str(), &to) == 0 && to.st_dev == m_from.st_dev &&
      to.st_ino == m_from.st_ino) {
    reason = kSameFileText;
    Abandon();
    return false;
  }
  errno = 0;
  if (m_out.Open(target) != 0) {
    reason = std::strerror(errno != 0 ? errno : EIO);
    Abandon();
    return false;
  }
  m_buffer.resize(kBufferSize);
  return true;
}

CFileCopy::EStep CFileCopy::Step(std::size_t maxBytes, std::string& reason) {
  if (m_in < 0 || !m_out.IsOpen()) {
    reason = std::strerror(EBADF);
    return EStep::failed;
  }
  std::size_t copied = 0;
  do {
    ssize_t n = ::read(m_in, m_buffer.data(), m_buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return EStep::failed;
    }
    if (n == 0) return EStep::done;
    errno = 0;
    if (m_out.Write(m_buffer.data(), static_cast<std::size_t>(n)) != 0) {
      reason = std::strerror(errno != 0 ? errno : ENOSPC);
      return EStep::failed;
    }
    copied += static_cast<std::size_t>(n);
  } while (copied < maxBytes);
  return EStep::more;
}

bool CFileCopy::Finish(bool durable, std::string& reason) {
  const mode_t mode = m_from.st_mode & 0777;
  const bool inPlace = m_out.InPlace();
  const std::string target = m_out.Target();
  if (!inPlace) {
    // Kept in the temporary file, which the rename carries over; the commit sets a mode of its
    // own, so the source's mode follows it.
    struct timespec times[2] = {m_from.st_atim, m_from.st_mtim};
    ::futimens(m_out.File().Fd(), times);
  }
  errno = 0;
  if (m_out.Commit(durable) != 0) {
    reason = std::strerror(errno != 0 ? errno : EIO);
    Abandon();
    return false;
  }
  // Where the target's owner lets us; the data is what counts.
  if (!inPlace) ::chmod(target.c_str(), mode);
  ::close(m_in);
  m_in = -1;
  return true;
}

void CFileCopy::Abandon() {
  m_out.Abandon();
  if (m_in >= 0) ::close(m_in);
  m_in = -1;
}
