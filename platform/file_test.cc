/*
 * Exercises CFile against real files in a scratch directory: reading, writing and seeking,
 * truncation, share locks, failure causes and moves. The lock tests hold several CFile objects on
 * one path within a single process. That works because flock belongs to each separate open, not to
 * the process. File contents are checked through the scratch directory, independently of the CFile
 * under test.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/scratchdir.h"

namespace {

TEST(CFileTest, WritesReadsSeeksAndMeasures) {
  CScratchDir dir;
  CFile file;
  ASSERT_EQ(file.Open(dir.File("data.bin"), CFile::modeCreate | CFile::modeReadWrite), 0);
  EXPECT_TRUE(::fcntl(file.Fd(), F_GETFD) & FD_CLOEXEC);
  std::vector<char> block(300000, 'z');
  EXPECT_EQ(file.Write(block.data(), block.size()), 0);
  EXPECT_EQ(file.Write("tail", 4), 0);
  EXPECT_EQ(file.Length(), 300004);
  std::int64_t position = -1;
  // Four bytes before the end of 300004 is 300000, where "tail" starts.
  ASSERT_EQ(file.Seek(-4, SEEK_END, &position), 0);
  EXPECT_EQ(position, 300000);
  char buffer[8] = {};
  int cause = -1;
  // Eight bytes are asked for and four remain: a short read is a success, and the next read
  // returns 0 for the end.
  EXPECT_EQ(file.Read(buffer, sizeof buffer, cause), 4);
  EXPECT_EQ(cause, 0);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  EXPECT_EQ(file.Read(buffer, sizeof buffer, cause), 0);
  // A position before the start is refused by lseek and comes back as cause 9, not as the general
  // cause for EINVAL.
  EXPECT_EQ(file.Seek(-1, SEEK_SET), 9);
  // Positions beyond 4 GiB are plain 64-bit offsets.
  ASSERT_EQ(file.Seek(std::int64_t{5} << 30, SEEK_SET, &position), 0);
  EXPECT_EQ(position, std::int64_t{5} << 30);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_FALSE(file.IsOpen());
  // A closed file reports an unknown length as -1 and refuses a write with cause 6.
  EXPECT_EQ(file.Length(), -1);
  EXPECT_EQ(file.Write("x", 1), 6);
}

TEST(CFileTest, CreateTruncatesUnlessNoTruncate) {
  CScratchDir dir;
  dir.Write("log.txt", "old content");
  {
    CFile file;
    ASSERT_EQ(file.Open(dir.File("log.txt"),
                        CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite),
              0);
    EXPECT_EQ(file.Length(), 11);
    // Opening leaves the position at 0 even with modeNoTruncate; without this seek the "+" would
    // overwrite the "o" of "old content".
    ASSERT_EQ(file.Seek(0, SEEK_END), 0);
    EXPECT_EQ(file.Write("+", 1), 0);
  }
  EXPECT_EQ(dir.Read("log.txt"), "old content+");
  {
    CFile file;
    ASSERT_EQ(file.Open(dir.File("log.txt"), CFile::modeCreate | CFile::modeWrite), 0);
    EXPECT_EQ(file.Length(), 0);
  }
  EXPECT_EQ(dir.Read("log.txt"), "");
}

TEST(CFileTest, ASecondShareDenyWriteOpenFailsWith11AndLeavesTheContent) {
  CScratchDir dir;
  const unsigned logMode = CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite;
  CFile first;
  ASSERT_EQ(first.Open(dir.File("run.log"), logMode), 0);
  ASSERT_EQ(first.Write("first run\r\n", 11), 0);

  CFile second;
  // The open itself succeeds and the lock is then refused. Truncation comes after the lock, so the
  // first run's 11 bytes survive.
  EXPECT_EQ(second.Open(dir.File("run.log"), logMode), 11);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(dir.Read("run.log"), "first run\r\n");
  EXPECT_EQ(second.Open(dir.File("run.log"), logMode | CFile::modeNoTruncate), 11);

  // Once the first is closed the lock is free and the create truncates.
  EXPECT_EQ(first.Close(), 0);
  ASSERT_EQ(second.Open(dir.File("run.log"), logMode), 0);
  EXPECT_EQ(second.Length(), 0);
}

// A reader takes a shared lock and a writer an exclusive one, so two readers coexist while a
// writer conflicts with either.
TEST(CFileTest, AFileReadUnderShareDenyWriteCannotBeOpenedToWrite) {
  CScratchDir dir;
  dir.Write("job.orx", "sys.logtime\r\n");
  const unsigned readMode = CFile::modeRead | CFile::shareDenyWrite;
  const unsigned logMode = CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite;
  CFile script, again, log;
  ASSERT_EQ(script.Open(dir.File("job.orx"), readMode), 0);
  EXPECT_EQ(again.Open(dir.File("job.orx"), readMode), 0);  // readers share
  EXPECT_EQ(log.Open(dir.File("job.orx"), logMode), 11);
  EXPECT_EQ(log.Open(dir.File("job.orx"), logMode | CFile::modeNoTruncate), 11);
  EXPECT_EQ(dir.Read("job.orx"), "sys.logtime\r\n");
  // And a file written under the mode cannot be read under it.
  script.Close();
  // Both readers have to close: one remaining shared lock would still refuse the writer.
  again.Close();
  ASSERT_EQ(log.Open(dir.File("job.orx"), logMode | CFile::modeNoTruncate), 0);
  EXPECT_EQ(script.Open(dir.File("job.orx"), readMode), 11);
}

// The rows reach their causes by different errors: "plain/below" uses a file as a directory, "sub"
// is a directory opened for writing, and a name of 5000 characters is too long. Creating a file
// does not create its missing parent, hence 3 for "nodir/new.txt".
TEST(CFileTest, OpenFailuresGiveTheirCauses) {
  CScratchDir dir;
  ::mkdir((dir.File("sub")).c_str(), 0755);
  dir.Write("plain", "x");
  const struct {
    std::string path;
    unsigned flags;
    int cause;
  } cases[] = {
      {dir.File("missing.txt"), CFile::modeRead, 2},
      {dir.File("nodir/missing.txt"), CFile::modeRead, 3},
      {dir.File("nodir/new.txt"), CFile::modeCreate | CFile::modeWrite, 3},
      {dir.File("plain/below"), CFile::modeRead, 3},
      {dir.File("sub"), CFile::modeWrite, 5},
      {dir.File(std::string(5000, 'n')), CFile::modeRead, 3},
  };
  for (const auto& c : cases) {
    CFile file;
    EXPECT_EQ(file.Open(c.path, c.flags), c.cause) << c.path.substr(0, 80);
  }
}

TEST(CFileTest, MoveHandsTheDescriptorOver) {
  CScratchDir dir;
  CFile first;
  ASSERT_EQ(first.Open(dir.File("a"), CFile::modeCreate | CFile::modeWrite), 0);
  int fd = first.Fd();
  CFile second(std::move(first));
  // The moved-from object must hold -1, or its destructor would close a descriptor that now
  // belongs to another object.
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(second.Fd(), fd);
  EXPECT_EQ(second.Path(), dir.File("a"));
  CFile third;
  third = std::move(second);
  EXPECT_EQ(third.Fd(), fd);
  EXPECT_EQ(third.Write("ok", 2), 0);
}

// The two tests are not opposites: for a missing path FileExistsAt is false while IsNotDirectory
// is true.
TEST(CFileTest, ExistenceTests) {
  CScratchDir dir;
  dir.Write("file.txt", "x");
  ::mkdir((dir.File("sub")).c_str(), 0755);
  EXPECT_TRUE(FileExistsAt(dir.File("file.txt")));
  EXPECT_FALSE(FileExistsAt(dir.File("sub")));
  EXPECT_FALSE(FileExistsAt(dir.File("missing")));
  EXPECT_TRUE(IsNotDirectory(dir.File("file.txt")));
  EXPECT_TRUE(IsNotDirectory(dir.File("missing")));
  EXPECT_FALSE(IsNotDirectory(dir.File("sub")));
}

}  // namespace
