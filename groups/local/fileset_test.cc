/*
 * Checks the target rule, the copy and the delete on real files in a scratch directory. The copy
 * tests look at what must survive, which is data, mode and modification time on success and the
 * source when it is copied onto itself. The failure tests compare the exact reason text, so they
 * also pin which system error is passed on.
 */
#include "groups/local/fileset.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/unit/scratchdir.h"

TEST(FileSet, DirectoryPrefixReachesTheLastSlash) {
  EXPECT_EQ(DirectoryPrefix("in/*.txt"), "in/");
  EXPECT_EQ(DirectoryPrefix("/a/b/c*"), "/a/b/");
  EXPECT_EQ(DirectoryPrefix("/x*"), "/");
  EXPECT_EQ(DirectoryPrefix("*.txt"), "");
}

TEST(FileSet, MakeTargetPathFollowsTheDestination) {
  CScratchDir dir;
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
  dir.Write("single.txt", "x");
  struct SCase {
    std::string destination;
    std::string target;
  } cases[] = {
      {dir.File("folder"), dir.File("folder") + "/a.txt"},     // an existing folder
      {dir.File("folder") + "/", dir.File("folder") + "/a.txt"},
      {dir.File("missing") + "/", dir.File("missing") + "/a.txt"},  // "/" always joins
      {dir.File("single.txt"), dir.File("single.txt")},        // an existing file: onto it
      {dir.File("missing"), dir.File("missing")},              // nothing there: that path
  };
  for (const SCase& c : cases) EXPECT_EQ(MakeTargetPath(c.destination, "a.txt"), c.target);
}

TEST(FileSet, CopyKeepsDataModeAndModificationTime) {
  CScratchDir dir;
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  std::string source = dir.Write("src.bin", std::string("\0data\r\n", 7));
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  // The access time comes first, then the modification time, which is the one compared below.
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  // The old target is longer than the source, so leftover bytes of it would show.
  dir.Write("dst.bin", "an older and longer target");
  std::string reason;
  ASSERT_TRUE(CopyOneFileData(source, dir.File("dst.bin"), reason)) << reason;
  EXPECT_EQ(dir.Read("dst.bin"), std::string("\0data\r\n", 7));
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("dst.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
}

TEST(FileSet, CopyOntoItselfFailsAndLosesNothing) {
  CScratchDir dir;
  std::string source = dir.Write("keep.txt", "precious");
  // A hard link has the same device and inode under another name, so comparing paths would not
  // catch it.
  ASSERT_EQ(::link(source.c_str(), dir.File("alias.txt").c_str()), 0);
  for (const std::string& target : {source, dir.File("alias.txt"), dir.Path() + "/./keep.txt"}) {
    std::string reason;
    EXPECT_FALSE(CopyOneFileData(source, target, reason)) << target;
    EXPECT_EQ(reason, kSameFileText);
    EXPECT_EQ(dir.Read("keep.txt"), "precious");
  }
}

TEST(FileSet, FailuresCarryTheSystemText) {
  CScratchDir dir;
  std::string reason;
  EXPECT_FALSE(CopyOneFileData(dir.File("none"), dir.File("t"), reason));
  EXPECT_EQ(reason, "No such file or directory");
  dir.Write("a", "x");
  // The source opens here; the error comes from the target's missing folder.
  EXPECT_FALSE(CopyOneFileData(dir.File("a"), dir.File("no/such/dir"), reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(DeleteOneFileAt(dir.File("none"), reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_TRUE(DeleteOneFileAt(dir.File("a"), reason));
  EXPECT_NE(::access(dir.File("a").c_str(), F_OK), 0);
}

TEST(FileSet, AFileHeldUnderAnExclusiveLockIsNotDeleted) {
  CScratchDir dir;
  std::string path = dir.Write("run.log", "still being written");
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open that took it, so the separate open inside DeleteOneFileAt
  // conflicts with it even within this one process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::string reason;
  EXPECT_FALSE(DeleteOneFileAt(path, reason));
  EXPECT_EQ(reason, "Device or resource busy");
  EXPECT_EQ(dir.Read("run.log"), "still being written");
  // On the same descriptor this turns the exclusive lock into a shared one, which the probe's own
  // shared lock can join.
  ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);  // a shared lock does not keep it
  EXPECT_TRUE(DeleteOneFileAt(path, reason)) << reason;
  ::close(fd);
}
