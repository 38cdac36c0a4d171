// CHttpDownload: the local file a `get` writes. The bytes go to a temporary file beside the
// target, which replaces the target only when the transfer completes; a discarded download
// (failed, cancelled, or destroyed unfinished) leaves an existing target as it was. The group
// owns one; it owns the temporary file and removes it on every path but Commit.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

class CHttpDownload {
 public:
  CHttpDownload() = default;
  ~CHttpDownload() { Discard(); }
  CHttpDownload(const CHttpDownload&) = delete;
  CHttpDownload& operator=(const CHttpDownload&) = delete;

  // Creates the temporary file for `target`; 0 or the file-error cause.
  int Open(const std::string& target);
  int Write(const void* data, std::size_t length);  // 0 or the cause
  // Renames the finished file over the target; 0 or the cause (the temporary is gone then).
  int Commit();
  void Discard();
  bool IsOpen() const { return m_file.IsOpen(); }
  const std::string& Target() const { return m_target; }

 private:
  CFile m_file;
  std::string m_target;
  std::string m_temporary;
};
