/*
 * Wraps POSIX descriptor calls so that a failure comes back as a numeric cause, with 0 for
 * success. Open and Adopt both close whatever is held before they store a new descriptor and path,
 * so one object never owns two. Read, Write and Seek need an open file and otherwise report cause
 * 6. The free functions at the end work on paths alone, through stat and the kernel's lock table.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/errors.h"

CFile::~CFile() { Close(); }

// Leaving -1 in the source matters: its destructor would otherwise close the descriptor that now
// belongs here.
CFile::CFile(CFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

CFile& CFile::operator=(CFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then store -1.
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
  }
  return *this;
}

int CFile::Open(const std::string& path, unsigned flags) {
  // The held file goes first, so a failed Open leaves the object closed rather than on its earlier
  // file.
  Close();
  int access = O_RDONLY;
  // modeRead is 0 and cannot be tested as a bit, so reading is what remains when neither write bit
  // is set.
  if (flags & modeReadWrite) {
    access = O_RDWR;
  } else if (flags & modeWrite) {
    access = O_WRONLY;
  }
  bool truncate = (flags & modeCreate) && !(flags & modeNoTruncate);
  int openFlags = access | O_CLOEXEC;
  if (flags & modeCreate) openFlags |= O_CREAT;
  // Under a share lock, truncation waits until the lock is ours: a second run on the same log
  // must fail without emptying the first run's log.
  if (truncate && !(flags & shareDenyWrite)) openFlags |= O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), openFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileCauseFromErrno(errno, path.c_str());
  if (flags & shareDenyWrite) {
    // A reader shares its lock with other readers; a writer holds it alone. So a file being
    // read under this mode (the script) cannot be opened as another one's log, and the reverse.
    const bool reader = access == O_RDONLY;
    int locked;
    do {
      locked = ::flock(fd, (reader ? LOCK_SH : LOCK_EX) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // A writer gives up on any lock failure. A reader gives up only on a conflicting lock; if
    // flock fails for another reason, it goes on without one.
    if (locked != 0 && !(reader && errno != EWOULDBLOCK)) {
      // Saved first, because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? 11 : FileCauseFromErrno(error, path.c_str());
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
      int error = errno;
      ::close(fd);
      return FileCauseFromErrno(error, path.c_str());
    }
  }
  m_fd = fd;
  m_path = path;
  return 0;
}

std::int64_t CFile::Read(void* data, std::size_t length, int& cause) {
  cause = 0;
  if (m_fd < 0) {
    cause = 6;
    return -1;
  }
  ssize_t got;
  do {
    got = ::read(m_fd, data, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    cause = FileCauseFromErrno(errno);
    return -1;
  }
  return got;
}

int CFile::Write(const void* data, std::size_t length) {
  if (m_fd < 0) return 6;
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = ::write(m_fd, next, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return FileCauseFromErrno(errno);
    }
    if (written == 0) return 13;  // nothing taken and no error: the device is full
    // A short write moves on: if 4 of 10 bytes are taken, the next pass offers the other 6. Bytes
    // written before a later failure stay in the file.
    next += written;
    length -= static_cast<std::size_t>(written);
  }
  return 0;
}

int CFile::Seek(std::int64_t offset, int whence, std::int64_t* position) {
  if (m_fd < 0) return 6;
  off_t result = ::lseek(m_fd, static_cast<off_t>(offset), whence);
  if (result < 0) {
    int error = errno;
    return error == EBADF ? 6 : 9;
  }
  if (position != nullptr) *position = result;
  return 0;
}

std::int64_t CFile::Length() const {
  if (m_fd < 0) return -1;
  struct stat info;
  if (::fstat(m_fd, &info) != 0) return -1;
  return info.st_size;
}

int CFile::Close() {
  if (m_fd < 0) return 0;
  // The member is cleared before the close, so the object counts as closed even if that fails, and
  // a second Close returns 0.
  int fd = std::exchange(m_fd, -1);
  m_path.clear();
  // Linux closes the descriptor even when close reports EINTR; never retry.
  if (::close(fd) != 0 && errno != EINTR) return FileCauseFromErrno(errno);
  return 0;
}

void CFile::Adopt(int fd, const std::string& path) {
  Close();
  m_fd = fd;
  m_path = path;
}

bool FileExistsAt(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsNotDirectory(const std::string& path) {
  struct stat info;
  return !(::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

int LockHolderOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234567 0 EOF"
  while (std::getline(locks, line)) {
    // A lock still being waited for has "->" in the second field, so the kind test skips it.
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: "08:01:1234567" gives 8, 1 and
    // 1234567.
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode == info.st_ino && major == ::major(info.st_dev) && minor == ::minor(info.st_dev) &&
        pid > 0 && pid != ::getpid()) {
      return static_cast<int>(pid);
    }
  }
  return 0;
}
