// CFileCopy: one file copied in steps, so a large copy can share the loop with everything else.
// The target is written through a replace-file (a temporary name beside it, renamed over it only
// when the copy is complete), so a failed or abandoned copy leaves an existing target as it was
// and removes only its own temporary file; the source is only ever read. Finish keeps the
// source's permission bits and times and, for a move, makes the copy durable (the file and its
// folder fsynced) before the caller deletes the source. The caller owns it; failures come back as
// the system's text for the cause; nothing is logged here.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/replacefile.h"

class CFileCopy {
 public:
  enum class EStep { more, done, failed };

  CFileCopy() = default;
  ~CFileCopy() { Abandon(); }
  CFileCopy(const CFileCopy&) = delete;
  CFileCopy& operator=(const CFileCopy&) = delete;

  // Opens the source and the target's temporary file. Refuses a source that is no regular file
  // and a target that is the source itself (the same file under any name) before anything is
  // written.
  bool Open(const std::string& source, const std::string& target, std::string& reason);
  // Copies at most about `maxBytes` more; `done` once the source's end was read.
  EStep Step(std::size_t maxBytes, std::string& reason);
  // After `done`: mode, times, then the rename over the target (durable for a move).
  bool Finish(bool durable, std::string& reason);
  // Drops the copy under way: its temporary file is removed, the target left as it was.
  void Abandon();
  bool IsOpen() const { return m_in >= 0; }

 private:
  int m_in = -1;
  struct stat m_from {};
  CReplaceFile m_out;
  std::vector<char> m_buffer;
};
