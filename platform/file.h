// CFile: a file descriptor with 64-bit positions whose failures come back as file-error causes
// (0 none, 2 not found, 3 bad path, 5 access denied, 11 sharing violation, 13 disk full ...).
// It owns the descriptor (close-on-exec) and closes it on destruction; it never buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CFile {
 public:
  enum : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareDenyWrite = 0x0020,  // a non-blocking flock, shared when reading, else exclusive;
                              // a conflicting lock is cause 11
    modeCreate = 0x1000,      // create, truncating unless modeNoTruncate
    modeNoTruncate = 0x2000,
  };

  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  CFile(CFile&& other) noexcept;
  CFile& operator=(CFile&& other) noexcept;

  // 0 on success, else the file-error cause.
  int Open(const std::string& path, unsigned flags);
  // Bytes read (0 at the end), or -1 with `cause` set.
  std::int64_t Read(void* data, std::size_t length, int& cause);
  // Writes everything or fails; 0 or the cause.
  int Write(const void* data, std::size_t length);
  // whence as lseek; 0 or the cause (9 for a bad seek).
  int Seek(std::int64_t offset, int whence, std::int64_t* position = nullptr);
  std::int64_t Length() const;  // -1 when unknown
  int Close();                  // 0 or the cause
  // Takes over an open descriptor (closing any held one); the file then owns it.
  void Adopt(int fd, const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

// The existence test of the engine: a file (not a directory) of that name exists.
bool FileExistsAt(const std::string& path);
// The process holding a whole-file lock (the share lock of CFile) on the file at `path`, read
// from /proc/locks; 0 when none can be found.
int LockHolderOf(const std::string& path);
// True unless the path names a directory: a missing path is not a directory (a copy target).
bool IsNotDirectory(const std::string& path);
