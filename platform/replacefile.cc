#include "platform/replacefile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/errors.h"

namespace {

// The umask, read without changing it (umask() itself would race other threads' creates).
mode_t ReadProcessUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(value);
  }
  return 022;
}

// A link is replaced where it points, as writing through it would create or change that file;
// the chain is followed even when its end does not exist yet.
std::string ResolveLink(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::string to(PATH_MAX, '\0');
    ssize_t length = ::readlink(path.c_str(), to.data(), to.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= to.size()) break;
    to.resize(static_cast<std::size_t>(length));
    std::size_t slash = path.rfind('/');
    path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  return path;
}

int FsyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileCauseFromErrno(errno, folder.c_str());
  int result = ::fsync(fd) == 0 ? 0 : FileCauseFromErrno(errno);
  ::close(fd);
  return result;
}

std::atomic<int> g_umask{-1};  // -1: not read yet

mode_t RunUmask() {
  int mask = g_umask.load();
  if (mask < 0) mask = CReplaceFile::ReadUmask();
  return static_cast<mode_t>(mask);
}

}  // namespace

int CReplaceFile::ReadUmask() {
  int mask = static_cast<int>(ReadProcessUmask());
  g_umask.store(mask);
  return mask;
}

CReplaceFile::~CReplaceFile() { Abandon(); }

int CReplaceFile::Open(const std::string& target) {
  Abandon();
  m_written = 0;
  std::string real = ResolveLink(target);
  struct stat info;
  if (::stat(real.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return 5;
    int cause = m_file.Open(real, CFile::modeCreate | CFile::modeWrite);
    if (cause == 0) {
      m_target = real;
      m_inPlace = true;
    }
    return cause;
  }
  std::size_t slash = real.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : real.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  // ".NAME.XXXXXX.part" must stay within one name's limit however long NAME is.
  constexpr std::size_t kSuffix = sizeof(".XXXXXX.part") - 1;
  constexpr std::size_t kMaxName = NAME_MAX - 1 - kSuffix;
  if (name.size() > kMaxName) name.resize(kMaxName);
  std::string pattern = folder + "." + name + ".XXXXXX.part";
  int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
  if (fd < 0) return FileCauseFromErrno(errno, pattern.c_str());
  m_file.Adopt(fd, pattern);
  m_target = real;
  m_tempPath = pattern;
  return 0;
}

int CReplaceFile::Commit(bool durable) {
  if (!m_file.IsOpen()) return 6;
  if (m_inPlace) {
    m_inPlace = false;
    return m_file.Close();
  }
  struct stat old;
  const bool replacing = ::stat(m_target.c_str(), &old) == 0;
  mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~RunUmask());
  // A reader that reaches the file through its owner or group keeps its access: both are kept
  // where this process may set them (the group alone, for a member of it), before the mode,
  // since a change of owner clears the set-id bits.
  if (replacing && ::fchown(m_file.Fd(), old.st_uid, old.st_gid) != 0) {
    int ignored = ::fchown(m_file.Fd(), static_cast<uid_t>(-1), old.st_gid);
    (void)ignored;
  }
  int cause = 0;
  if (::fchmod(m_file.Fd(), mode) != 0) cause = FileCauseFromErrno(errno);
  if (cause == 0 && durable && ::fsync(m_file.Fd()) != 0) cause = FileCauseFromErrno(errno);
  int closed = m_file.Close();
  if (cause == 0) cause = closed;
  if (cause == 0 && ::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
    cause = FileCauseFromErrno(errno, m_target.c_str());
  }
  if (cause != 0) {
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    return cause;
  }
  m_tempPath.clear();
  if (durable) {
    std::size_t slash = m_target.rfind('/');
    cause = FsyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : m_target.substr(0, slash));
  }
  return cause;
}

void CReplaceFile::Abandon() {
  m_file.Close();
  m_inPlace = false;
  if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
  m_tempPath.clear();
}
