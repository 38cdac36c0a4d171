// CReplaceFile: a download target written under a temporary name beside the file it replaces
// (same folder, a unique name, mode 0600 until done) and renamed over it only on Commit. The
// downloading handler owns it; destroyed or abandoned uncommitted, it removes its temporary file
// and nothing else, so a failed or cancelled download never touches the old file. A target that
// exists and is no regular file (a device, a pipe) cannot be replaced: it is written in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

class CReplaceFile {
 public:
  CReplaceFile() = default;
  ~CReplaceFile();
  CReplaceFile(const CReplaceFile&) = delete;
  CReplaceFile& operator=(const CReplaceFile&) = delete;

  // Creates the temporary file for `target`, where a link to it points; 0 or the file-error
  // cause (a folder as target is cause 5, as opening it for writing would be). Abandons any
  // file held before.
  int Open(const std::string& target);
  // 0 or the cause.
  int Write(const void* data, std::size_t length) {
    int cause = m_file.Write(data, length);
    if (cause == 0) m_written += length;
    return cause;
  }
  // Gives the file the mode an ordinary create would (the old file's mode, else 0666 less the
  // umask), keeps the old file's owner and group where the process may set them, and renames
  // it over the target. Durable: the file is fsynced before the rename and
  // its folder after it, so a source may be deleted safely. 0 or the cause; on failure the
  // temporary file is removed.
  int Commit(bool durable = false);
  // Reads the process's umask for every later Commit of a new file and returns it; the first
  // Commit reads it when nothing did before, so it is read once a run, not once a file.
  static int ReadUmask();
  // Closes and removes the temporary file; the target is left as it was.
  void Abandon();

  bool IsOpen() const { return m_file.IsOpen(); }
  // True while a temporary file exists (never for a target written in place).
  bool HasTemporary() const { return !m_tempPath.empty(); }
  bool InPlace() const { return m_inPlace; }
  CFile& File() { return m_file; }
  const std::string& Target() const { return m_target; }
  const std::string& TempPath() const { return m_tempPath; }
  // Bytes written since Open.
  std::uint64_t Written() const { return m_written; }

 private:
  CFile m_file;
  std::string m_target;
  std::string m_tempPath;
  bool m_inPlace = false;
  std::uint64_t m_written = 0;
};
