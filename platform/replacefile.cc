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
// the chain is followed even when its end does not exist yet. Returns 0 with `info` the lstat
// of a path that is no link, the lstat's errno for a path that is not there, or -1 when a link
// was left unresolved.
int ResolveLink(std::string& path, struct stat& info) {
  for (int hop = 0; hop < 40; ++hop) {
    if (::lstat(path.c_str(), &info) != 0) return errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    std::string to(PATH_MAX, '\0');
    ssize_t length = ::readlink(path.c_str(), to.data(), to.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= to.size()) return -1;
    to.resize(static_cast<std::size_t>(length));
    std::size_t slash = path.rfind('/');
    path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  return -1;
}

// "folder/" of "folder/name", "" for a bare name.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ".NAME.XXXXXX.part" beside the target, within one name's limit however long NAME is.
std::string TemporaryPattern(const std::string& target) {
  std::string folder = FolderOf(target);
  std::string name = target.substr(folder.size());
  constexpr std::size_t kSuffix = sizeof(".XXXXXX.part") - 1;
  constexpr std::size_t kMaxName = NAME_MAX - 1 - kSuffix;
  if (name.size() > kMaxName) name.resize(kMaxName);
  return folder + "." + name + ".XXXXXX.part";
}

int FsyncFolderOf(const std::string& target) {
  std::string folder = FolderOf(target);
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileCauseFromErrno(errno, folder.c_str());
  int result = ::fsync(fd) == 0 ? 0 : FileCauseFromErrno(errno);
  ::close(fd);
  return result;
}

// The name through which linkat gives an unnamed file a name without needing AT_EMPTY_PATH's
// capability.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::atomic<int> g_umask{-1};     // -1: not read yet
std::atomic<int> g_procFd{-1};    // -1: not looked at yet, else whether /proc/self/fd is there
std::atomic<bool> g_namedOnly{false};

mode_t RunUmask() {
  int mask = g_umask.load();
  if (mask < 0) mask = CReplaceFile::ReadUmask();
  return static_cast<mode_t>(mask);
}

bool UnnamedFilesUsable() {
  if (g_namedOnly.load()) return false;
  int usable = g_procFd.load();
  if (usable < 0) {
    usable = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
    g_procFd.store(usable);
  }
  return usable == 1;
}

}  // namespace

int CReplaceFile::ReadUmask() {
  int mask = static_cast<int>(ReadProcessUmask());
  g_umask.store(mask);
  return mask;
}

void CReplaceFile::UseNamedTemporaries(bool named) { g_namedOnly.store(named); }

CReplaceFile::~CReplaceFile() { Abandon(); }

int CReplaceFile::Open(const std::string& target) {
  Abandon();
  m_written = 0;
  m_target = target;
  struct stat info;
  int looked = ResolveLink(m_target, info);
  if (looked < 0) looked = ::stat(m_target.c_str(), &info) == 0 ? 0 : errno;
  m_replacing = looked == 0;
  if (m_replacing && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return 5;
    int cause = m_file.Open(m_target, CFile::modeCreate | CFile::modeWrite);
    m_inPlace = cause == 0;
    return cause;
  }
  if (looked == ENOENT && UnnamedFilesUsable()) {
    // 0666: the umask applies at the create, as for any new file, and nobody else can open it.
    std::string folder = FolderOf(m_target);
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      m_file.Adopt(fd, m_target);
      m_unnamed = true;
      return 0;
    }
    // Some file systems have no unnamed files; any other failure the named create meets too.
  }
  return OpenNamed();
}

int CReplaceFile::OpenNamed() {
  std::string pattern = TemporaryPattern(m_target);
  int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
  if (fd < 0) return FileCauseFromErrno(errno, pattern.c_str());
  m_file.Adopt(fd, pattern);
  m_tempPath = pattern;
  return 0;
}

// The unnamed file linked in under a fresh temporary name beside the target. mkostemps picks
// the name as for a named temporary; it is freed again for the link, and a file that takes it
// in between only means another try.
int CReplaceFile::NameUnnamed() {
  const std::string from = ProcFdPath(m_file.Fd());
  const std::string pattern = TemporaryPattern(m_target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    int fd = ::mkostemps(name.data(), 5, O_CLOEXEC);
    if (fd < 0) return FileCauseFromErrno(errno, pattern.c_str());
    ::close(fd);
    ::unlink(name.c_str());
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      m_tempPath = name;
      m_unnamed = false;
      return 0;
    }
    if (errno != EEXIST) return FileCauseFromErrno(errno, name.c_str());
  }
  return FileCauseFromErrno(EEXIST, pattern.c_str());
}

int CReplaceFile::Commit(bool durable) {
  if (!m_file.IsOpen()) return 6;
  if (m_inPlace) {
    m_inPlace = false;
    return m_file.Close();
  }
  int cause = 0;
  if (m_unnamed) {
    if (durable && ::fsync(m_file.Fd()) != 0) cause = FileCauseFromErrno(errno);
    if (cause == 0 && ::linkat(AT_FDCWD, ProcFdPath(m_file.Fd()).c_str(), AT_FDCWD,
                               m_target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      m_unnamed = false;
      cause = m_file.Close();
      if (cause != 0) {
        ::unlink(m_target.c_str());
        return cause;
      }
      return durable ? FsyncFolderOf(m_target) : 0;
    }
    if (cause == 0) cause = errno == EEXIST ? NameUnnamed() : FileCauseFromErrno(errno, m_target.c_str());
    if (cause != 0) {
      Abandon();
      return cause;
    }
    // A file took the name since Open: it is replaced as an old one would be.
    m_replacing = true;
  }
  struct stat old;
  const bool replacing = m_replacing && ::stat(m_target.c_str(), &old) == 0;
  mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~RunUmask());
  // A reader that reaches the file through its owner or group keeps its access: both are kept
  // where this process may set them (the group alone, for a member of it), before the mode,
  // since a change of owner clears the set-id bits.
  if (replacing && ::fchown(m_file.Fd(), old.st_uid, old.st_gid) != 0) {
    int ignored = ::fchown(m_file.Fd(), static_cast<uid_t>(-1), old.st_gid);
    (void)ignored;
  }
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
  return durable ? FsyncFolderOf(m_target) : 0;
}

void CReplaceFile::Abandon() {
  m_file.Close();
  m_inPlace = false;
  m_unnamed = false;
  if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
  m_tempPath.clear();
}
