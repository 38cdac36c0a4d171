/*
 * Decides where a file of a set goes, copies it and deletes it. The copy drives CFileCopy through
 * Open, Step and Finish in one call; the delete first probes for another open's exclusive lock and
 * only then unlinks.
 */
#include "groups/local/fileset.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "groups/local/filecopy.h"
#include "platform/uniquefd.h"

const char* const kSameFileText = "Source and target are the same file";

std::string DirectoryPrefix(const std::string& argument) {
  std::size_t slash = argument.rfind('/');
  return slash == std::string::npos ? std::string() : argument.substr(0, slash + 1);
}

bool PathIsNotDirectory(const std::string& path) {
  struct stat info {};
  // Any failure of stat counts as "not a directory", so MakeTargetPath then takes the path itself
  // as the target.
  if (::stat(path.c_str(), &info) != 0) return true;
  return !S_ISDIR(info.st_mode);
}

std::string MakeTargetPath(const std::string& destinationPath, const std::string& name) {
  // A trailing slash decides without a look at the disk, so a missing folder shows up later as a
  // failed copy.
  if (!destinationPath.empty() && destinationPath.back() == '/') return destinationPath + name;
  if (PathIsNotDirectory(destinationPath)) return destinationPath;
  return destinationPath + "/" + name;
}

bool CopyOneFileData(const std::string& source, const std::string& target, std::string& reason) {
  CFileCopy copy;
  if (!copy.Open(source, target, reason)) return false;
  for (;;) {
    CFileCopy::EStep step = copy.Step(SIZE_MAX, reason);
    // Leaving here destroys the copy, whose destructor drops the temporary file.
    if (step == CFileCopy::EStep::failed) return false;
    if (step == CFileCopy::EStep::done) return copy.Finish(false, reason);
  }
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
  // lstat, because unlink removes a symbolic link itself and a lock on the file behind it does not
  // matter.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // A file that cannot be opened is not reported as held; unlink then decides, and gives the
  // reason if it fails.
  if (fd.Get() < 0) return false;
  // A shared lock is refused only while an exclusive one is held, so other shared holders do not
  // block the delete.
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
