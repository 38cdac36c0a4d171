/*
 * Writes a download to a temporary file beside its target and gives it the final name only on
 * Commit, so a broken transfer leaves an earlier file in place. Open comes first, then the writes,
 * then Commit or Discard; Open also discards an unfinished file of its own. Results are 0 on
 * success and a cause code otherwise.
 */
#include "groups/http/httpdownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"

namespace {

// The mode a file created the ordinary way would get (read once: umask can only be read by
// setting it).
mode_t CreatedFileMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(022);
    ::umask(mask);
    // A mask of 022 gives 0644.
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

int CHttpDownload::Open(const std::string& target) {
  Discard();
  std::string pattern = target + ".part-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return FileCauseFromErrno(errno, target.c_str());
  ::close(fd);
  int cause = m_file.Open(pattern, CFile::modeWrite);
  if (cause) {
    ::unlink(pattern.c_str());
    return cause;
  }
  m_target = target;
  m_temporary = pattern;
  return 0;
}

int CHttpDownload::Write(const void* data, std::size_t length) {
  return m_file.IsOpen() ? m_file.Write(data, length) : 6;
}

int CHttpDownload::Commit() {
  int cause = m_file.Close();
  // mkostemp creates the file with mode 0600, so the usual mode is set before the final name
  // appears.
  if (!cause && ::chmod(m_temporary.c_str(), CreatedFileMode()) != 0)
    cause = FileCauseFromErrno(errno, m_temporary.c_str());
  // Both names are in one directory, so rename replaces the target in one step.
  if (!cause && std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
    cause = FileCauseFromErrno(errno, m_target.c_str());
  if (cause) {
    ::unlink(m_temporary.c_str());
  }
  m_temporary.clear();
  return cause;
}

void CHttpDownload::Discard() {
  if (m_file.IsOpen()) m_file.Close();
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}
