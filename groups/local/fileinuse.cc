#include "groups/local/fileinuse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/dirsearch.h"

namespace {

struct SDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool IsNumber(const char* text) {
  if (!*text) return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

bool OpenElsewhere(dev_t device, ino_t inode, pid_t self) {
  std::unique_ptr<DIR, SDirCloser> proc(::opendir("/proc"));
  if (!proc) return false;
  const std::string selfName = std::to_string(self);
  while (dirent* process = ::readdir(proc.get())) {
    if (!IsNumber(process->d_name) || selfName == process->d_name) continue;
    const std::string fdDir = std::string("/proc/") + process->d_name + "/fd";
    std::unique_ptr<DIR, SDirCloser> fds(::opendir(fdDir.c_str()));
    if (!fds) continue;  // gone meanwhile, or not ours to look at
    while (dirent* entry = ::readdir(fds.get())) {
      if (!IsNumber(entry->d_name)) continue;
      struct stat info {};
      const std::string link = fdDir + "/" + entry->d_name;
      if (::stat(link.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
        return true;
      }
    }
  }
  return false;
}

bool IsFileInUse(const std::string& path) {
  // Non-blocking: opening must neither hang on a pipe nor wait out another holder's lease.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EWOULDBLOCK;  // a lease of someone else is being broken
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  bool inUse;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    inUse = false;
  } else if (errno == EAGAIN || errno == EBUSY) {
    inUse = true;  // another descriptor is open
  } else {
    // No lease here (not the owner, or a file system without leases): look at every process.
    inUse = OpenElsewhere(info.st_dev, info.st_ino, ::getpid());
  }
  ::close(fd);
  return inUse;
}

bool FilesReady(const std::string& pattern) {
  bool any = false;
  for (const SFoundFile& file : FindFiles(pattern)) {
    if (file.isDirectory) continue;
    if (IsFileInUse(file.path)) return false;
    any = true;
  }
  return any;
}
