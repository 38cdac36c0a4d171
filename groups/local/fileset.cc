#include "groups/local/fileset.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

const char* const kSameFileText = "Source and target are the same file";

namespace {

class CFd {
 public:
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int Get() const { return m_fd; }
  // Closes now and reports the close's own failure (a full disk may show only here).
  int Close() {
    int rc = m_fd >= 0 ? ::close(m_fd) : 0;
    m_fd = -1;
    return rc;
  }

 private:
  int m_fd;
};

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CopyData(int in, int out) {
  std::vector<char> buffer(128 * 1024);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

}  // namespace

std::string DirectoryPrefix(const std::string& argument) {
  std::size_t slash = argument.rfind('/');
  return slash == std::string::npos ? std::string() : argument.substr(0, slash + 1);
}

bool PathIsNotDirectory(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return true;
  return !S_ISDIR(info.st_mode);
}

std::string MakeTargetPath(const std::string& destinationPath, const std::string& name) {
  if (!destinationPath.empty() && destinationPath.back() == '/') return destinationPath + name;
  if (PathIsNotDirectory(destinationPath)) return destinationPath;
  return destinationPath + "/" + name;
}

bool CopyOneFileData(const std::string& source, const std::string& target, std::string& reason) {
  // Non-blocking, so that a pipe in the set cannot hang the run.
  CFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.Get() < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat from {};
  if (::fstat(in.Get(), &from) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(from.st_mode)) {
    reason = std::strerror(S_ISDIR(from.st_mode) ? EISDIR : EINVAL);
    return false;
  }
  ::fcntl(in.Get(), F_SETFL, 0);
  struct stat to {};
  if (::stat(target.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
    reason = kSameFileText;
    return false;
  }
  const mode_t mode = from.st_mode & 0777;
  CFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode));
  if (out.Get() < 0) {
    reason = std::strerror(errno);
    return false;
  }
  bool ok = CopyData(in.Get(), out.Get());
  if (ok) {
    // Mode and times are kept where the target's owner lets us; the data is what counts.
    ::fchmod(out.Get(), mode);
    struct timespec times[2] = {from.st_atim, from.st_mtim};
    ::futimens(out.Get(), times);
    ok = out.Close() == 0;
  }
  if (!ok) {
    reason = std::strerror(errno);
    out.Close();
    ::unlink(target.c_str());  // a partial copy is worse than none
    return false;
  }
  return true;
}

bool FileIdOf(const std::string& path, SFileId& id) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  id.device = static_cast<unsigned long long>(info.st_dev);
  id.inode = static_cast<unsigned long long>(info.st_ino);
  return true;
}

namespace {

// A regular file that another open holds under an exclusive lock (the run's own log among
// them) is still being written: deleting it would lose what is written from now on.
bool HeldUnderLock(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) return false;
  return ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

bool DeleteOneFileAt(const std::string& path, std::string& reason) {
  if (HeldUnderLock(path)) {
    reason = std::strerror(EBUSY);
    return false;
  }
  if (::unlink(path.c_str()) == 0) return true;
  reason = std::strerror(errno);
  return false;
}
