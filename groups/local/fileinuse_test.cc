/*
 * Checks the in-use test against a real second process, since a descriptor of the test's own
 * process is not what the /proc scan looks for. A forked holder opens a file and reports back
 * through one pipe, then keeps it open until another pipe is closed. The tests look before, during
 * and after that time, for one file, for a pattern and for a set of file keys.
 */
#include "groups/local/fileinuse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/unit/scratchdir.h"

namespace {

// Another process that holds `path` open until the pipe it reads is closed.
class CHolder {
 public:
  // Returns only after the child has tried its open and sent 'y' or 'n', so a test cannot look too
  // early. Holding() must be checked afterwards, as a failed pipe, fork or open leaves it false.
  explicit CHolder(const std::string& path) {
    int ready[2];
    if (::pipe(m_release) != 0 || ::pipe(ready) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(m_release[1]);
      ::close(ready[0]);
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      char c = fd >= 0 ? 'y' : 'n';
      ssize_t ignored = ::write(ready[1], &c, 1);
      // The child closed its own copy of the write end above; otherwise this read would never see
      // the end of the pipe when the parent closes its copy.
      ignored = ::read(m_release[0], &c, 1);  // until the parent lets go
      (void)ignored;
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(m_release[0]);
    char c = 0;
    // A child that dies before writing gives a read of 0 bytes, which counts as not holding.
    m_holding = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~CHolder() { Release(); }
  // Waits for the child's exit, so its descriptor is closed by the time this returns. Resetting
  // the pid makes a second call, such as the destructor's, do nothing.
  void Release() {
    if (m_pid <= 0) return;
    ::close(m_release[1]);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  bool Holding() const { return m_holding; }
  pid_t Pid() const { return m_pid; }

 private:
  int m_release[2] = {-1, -1};
  pid_t m_pid = -1;
  bool m_holding = false;
};

}  // namespace

TEST(FileInUse, AFileHeldOpenByAnotherProcessIsInUseUntilItIsClosed) {
  CScratchDir dir;
  std::string path = dir.Write("arriving.dat", "partial");
  EXPECT_FALSE(IsFileInUse(path));
  CHolder holder(path);
  ASSERT_TRUE(holder.Holding());
  EXPECT_TRUE(IsFileInUse(path));
  EXPECT_FALSE(FilesReady(dir.File("*.dat")));
  holder.Release();
  EXPECT_FALSE(IsFileInUse(path));
  EXPECT_TRUE(FilesReady(dir.File("*.dat")));
}

TEST(FileInUse, TheProcScanSeesOtherProcessesOnly) {
  CScratchDir dir;
  std::string path = dir.Write("held.txt", "x");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  // The own descriptor stays open through all three scans; it is passed over because its process
  // is the one given as self.
  EXPECT_FALSE(OpenElsewhere(info.st_dev, info.st_ino, ::getpid()));  // only we have it
  {
    CHolder holder(path);
    ASSERT_TRUE(holder.Holding());
    EXPECT_TRUE(OpenElsewhere(info.st_dev, info.st_ino, ::getpid()));
  }
  ::close(own);
  EXPECT_FALSE(OpenElsewhere(info.st_dev, info.st_ino, ::getpid()));
}

TEST(FileInUse, ReadyNeedsAtLeastOneFileAndNoDirectories) {
  CScratchDir dir;
  EXPECT_FALSE(FilesReady(dir.File("*")));
  // The name fits the pattern, so the directory is found and has to be skipped by its type.
  ASSERT_EQ(::mkdir(dir.File("sub.dat").c_str(), 0755), 0);
  EXPECT_FALSE(FilesReady(dir.File("*.dat")));  // a directory alone is no arrival
  dir.Write("a.dat", "x");
  EXPECT_TRUE(FilesReady(dir.File("*.dat")));
  EXPECT_FALSE(FilesReady(dir.File("missing/*.dat")));
}

TEST(FileInUse, OneProcScanAnswersForTheWholeSet) {
  CScratchDir dir;
  std::set<SFileKey> set;
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
    struct stat info {};
    std::string path = dir.Write(name, "x");
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    set.insert(SFileKey{info.st_dev, info.st_ino});
  }
  EXPECT_FALSE(AnyOpenElsewhere({}, ::getpid()));
  EXPECT_FALSE(AnyOpenElsewhere(set, ::getpid()));
  CHolder holder(dir.File("c.dat"));  // the last of the set, held by another process
  ASSERT_TRUE(holder.Holding());
  EXPECT_TRUE(AnyOpenElsewhere(set, ::getpid()));
  // With the holder named as self its descriptors are skipped, and the test process has none of
  // the files open.
  EXPECT_FALSE(AnyOpenElsewhere(set, holder.Pid()));  // the holder itself does not count
}
