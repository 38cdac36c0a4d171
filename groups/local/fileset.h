// The single-file steps of the sys group's file sets: where a file of a set goes (the target
// rule of copy and move), copying one file as a file copy is expected to behave (data,
// permission bits and times; never onto itself), and deleting one file. Free functions over
// paths; failures come back as the system's text for the cause, nothing is logged here.
#pragma once

#include <string>

// The text of a file-set argument up to and including its last "/" ("" without one).
std::string DirectoryPrefix(const std::string& argument);

// True when the path names nothing, or something that is not a directory.
bool PathIsNotDirectory(const std::string& path);

// The target of file `name`: destination + name when the destination ends with "/"; the
// destination itself when it is not a directory (or does not exist); else destination/name.
std::string MakeTargetPath(const std::string& destinationPath, const std::string& name);

// Copies source onto target at once (CFileCopy in one go), replacing a target file only when the
// copy is complete. Keeps the permission bits and the access and modification times. Refuses a
// target that is the source itself (the same file under any name) before anything is opened for
// writing. On failure `reason` holds the system's text and an old target is left as it was.
bool CopyOneFileData(const std::string& source, const std::string& target, std::string& reason);

// The device and inode of an existing path (following links); false when it names nothing.
struct SFileId {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator<(const SFileId& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};
bool FileIdOf(const std::string& path, SFileId& id);

// Deletes one file; on failure `reason` holds the system's text. A regular file held under an
// exclusive lock by another open (such as a run's log) is refused as busy.
bool DeleteOneFileAt(const std::string& path, std::string& reason);

// The text used when source and target of a copy are the same file.
extern const char* const kSameFileText;
