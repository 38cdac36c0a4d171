// CReplaceFile: a download target written to a temporary file beside the file it replaces and
// put in place only on Commit. A new target is written to an unnamed file in its folder
// (O_TMPFILE) and linked in, so a crash mid-download leaves nothing behind; an existing one, or
// a folder without unnamed files, gets a named one (".NAME.XXXXXX.part", mode 0600 until done)
// renamed over it. The downloading handler owns it; destroyed or abandoned uncommitted, it
// drops its temporary file and nothing else, so a failed or cancelled download never touches
// the old file. A target that exists and is no regular file (a device, a pipe) is written in
// place.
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
  // umask), keeps the old file's owner and group where the process may set them, and puts it
  // in place: a new file is linked in (replacing, like an old one, a file that appeared
  // meanwhile), an old one renamed over. Durable: the file is fsynced before and its folder
  // after, so a source may be deleted safely. 0 or the cause; on failure the temporary file
  // is dropped.
  int Commit(bool durable = false);
  // Reads the process's umask for every later Commit of a new file and returns it; the first
  // Commit reads it when nothing did before, so it is read once a run, not once a file.
  static int ReadUmask();
  // Closes and drops the temporary file; the target is left as it was.
  void Abandon();
  // Makes later Opens use named temporary files only, as on a file system without unnamed
  // ones; tests take that path with it.
  static void UseNamedTemporaries(bool named);

  bool IsOpen() const { return m_file.IsOpen(); }
  // True while a temporary file exists, named or not (never for a target written in place).
  bool HasTemporary() const { return m_unnamed || !m_tempPath.empty(); }
  bool InPlace() const { return m_inPlace; }
  CFile& File() { return m_file; }
  const std::string& Target() const { return m_target; }
  // The named temporary file; "" for an unnamed one, which no other process can open.
  const std::string& TempPath() const { return m_tempPath; }
  // Bytes written since Open.
  std::uint64_t Written() const { return m_written; }

 private:
  int OpenNamed();
  int NameUnnamed();

  CFile m_file;
  std::string m_target;
  std::string m_tempPath;
  bool m_unnamed = false;    // an O_TMPFILE not linked in yet
  bool m_replacing = false;  // the target existed at Open (or appeared before the link)
  bool m_inPlace = false;
  std::uint64_t m_written = 0;
};
