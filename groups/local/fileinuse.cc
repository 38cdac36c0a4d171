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
  return AnyOpenElsewhere({SFileKey{device, inode}}, self);
}

bool AnyOpenElsewhere(const std::set<SFileKey>& files, pid_t self) {
  if (files.empty()) return false;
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
      if (::stat(link.c_str(), &info) == 0 && files.count(SFileKey{info.st_dev, info.st_ino})) {
        return true;
      }
    }
  }
  return false;
}

namespace {

enum class EUse { free, inUse, unknown };

// The lease test; `unknown` (with the file's key) when no lease may be taken here.
EUse LeaseTest(const std::string& path, SFileKey& key) {
  // Non-blocking: opening must neither hang on a pipe nor wait out another holder's lease.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EWOULDBLOCK ? EUse::inUse : EUse::free;  // a lease being broken
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return EUse::free;
  }
  EUse use;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    use = EUse::free;
  } else if (errno == EAGAIN || errno == EBUSY) {
    use = EUse::inUse;  // another descriptor is open
  } else {
    // Not the owner, or a file system without leases: only the /proc scan can tell.
    key = SFileKey{info.st_dev, info.st_ino};
    use = EUse::unknown;
  }
  ::close(fd);
  return use;
}

}  // namespace

bool IsFileInUse(const std::string& path) {
  SFileKey key;
  EUse use = LeaseTest(path, key);
  return use == EUse::unknown ? OpenElsewhere(key.device, key.inode, ::getpid())
                              : use == EUse::inUse;
}

bool FilesReady(const std::string& pattern) {
  bool any = false;
  // The files no lease can vouch for are looked for in one scan of /proc for the whole set.
  std::set<SFileKey> unknown;
  for (const SFoundFile& file : FindFiles(pattern)) {
    if (file.isDirectory) continue;
    SFileKey key;
    switch (LeaseTest(file.path, key)) {
      case EUse::inUse:
        return false;
      case EUse::unknown:
        unknown.insert(key);
        break;
      case EUse::free:
        break;
    }
    any = true;
  }
  return any && !AnyOpenElsewhere(unknown, ::getpid());
}
