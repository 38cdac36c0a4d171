// The forfile test: a file set is ready when at least one file matches and no matching file is
// held open by another process. Being held open is seen through a write lease (which the kernel
// grants only while no other descriptor of the file is open, and which is released at once), or,
// where no lease may be taken, through a scan of /proc/*/fd, made once for all such files of a
// set. Free functions; nothing is kept.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

// A file as the kernel knows it, whatever its names.
struct SFileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const SFileKey& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

// True when the file is open in another process (file-system errors count as not in use).
bool IsFileInUse(const std::string& path);
// The /proc scan alone: some process other than `self` has a descriptor on (device, inode).
bool OpenElsewhere(dev_t device, ino_t inode, pid_t self);
// One /proc scan for several files: some process other than `self` has one of them open.
bool AnyOpenElsewhere(const std::set<SFileKey>& files, pid_t self);
// At least one non-directory file matches `pattern` and none of them is in use.
bool FilesReady(const std::string& pattern);
