/*
 * Drives CReplaceFile through Open, Write and then Commit, Abandon or plain destruction on real
 * files, and judges it by what the folder holds afterwards: contents, mode bits and the number of
 * entries. The tests that take both kinds of temporary file switch the kind through
 * CNamedTemporaries before Open, since Open is where it is chosen. Their unnamed rounds need a
 * scratch directory on a file system with O_TMPFILE, as Open otherwise falls back to a named file.
 */
#include "platform/replacefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/unit/scratchdir.h"

namespace {

// 0 stands for a file that cannot be looked up, so a missing file fails a comparison with a real
// mode. The mask drops the file type bits and keeps the set-id and sticky ones.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The iterator lists names that begin with a dot, so a leftover ".keep.txt.XXXXXX.part" is
// counted; an unnamed file has no entry and is not.
std::size_t EntriesIn(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// The target exists, so Open goes straight to a named temporary file even where unnamed ones work.
TEST(CReplaceFileTest, WritesBesideTheTargetPrivatelyAndRenamesOnCommit) {
  for (bool durable : {false, true}) {
    CScratchDir dir;
    std::string target = dir.Write("keep.txt", "old contents");
    ::chmod(target.c_str(), 0640);
    CReplaceFile file;
    ASSERT_EQ(file.Open(target), 0);
    EXPECT_EQ(std::filesystem::path(file.TempPath()).parent_path(), dir.Path());
    EXPECT_NE(file.TempPath(), target);
    // mkostemps creates with 0600, and that lasts until Commit sets the final mode.
    EXPECT_EQ(ModeOf(file.TempPath()), 0600u);
    ASSERT_EQ(file.Write("new", 3), 0);
    EXPECT_EQ(dir.Read("keep.txt"), "old contents");
    ASSERT_EQ(file.Commit(durable), 0);
    EXPECT_EQ(dir.Read("keep.txt"), "new");
    EXPECT_EQ(ModeOf(target), 0640u);  // an overwrite keeps the old file's mode
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
  }
}

// Each case of a new target runs on both kinds of temporary file: the unnamed one and the named
// one of a file system without unnamed files.
class CNamedTemporaries {
 public:
  // The switch is one flag for the whole process, so the destructor must put it back or the tests
  // that follow would run on named files only.
  explicit CNamedTemporaries(bool named) { CReplaceFile::UseNamedTemporaries(named); }
  ~CNamedTemporaries() { CReplaceFile::UseNamedTemporaries(false); }
};

TEST(CReplaceFileTest, ANewFileGetsTheModeOfAnOrdinaryCreateAndNoOtherEntry) {
  for (bool named : {false, true}) {
    for (bool durable : {false, true}) {
      SCOPED_TRACE(named ? "named" : "unnamed");
      CNamedTemporaries kind(named);
      CScratchDir dir;
      mode_t mask = ::umask(027);
      // Commit takes the umask from a cached value, so it is read again after the change.
      // Otherwise a mask cached by an earlier test would decide the named file's mode.
      EXPECT_EQ(CReplaceFile::ReadUmask(), 027);
      {
        CReplaceFile file;
        ASSERT_EQ(file.Open(dir.File("fresh.bin")), 0);
        EXPECT_TRUE(file.HasTemporary());
        // An unnamed file reports an empty path, which proves that the round runs on the kind it
        // asked for.
        EXPECT_EQ(file.TempPath().empty(), !named);
        ASSERT_EQ(file.Write("fresh", 5), 0);
        // Only a named temporary file shows while it grows; the target does not yet.
        EXPECT_EQ(EntriesIn(dir.Path()), named ? 1u : 0u);
        ASSERT_EQ(file.Commit(durable), 0);
        EXPECT_FALSE(file.HasTemporary());
      }
      ::umask(mask);
      // 0666 less 027 is 0640. The unnamed file gets it from the kernel at its create, the named
      // one from the fchmod in Commit.
      EXPECT_EQ(ModeOf(dir.File("fresh.bin")), 0640u);
      EXPECT_EQ(dir.Read("fresh.bin"), "fresh");
      EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    }
  }
}

TEST(CReplaceFileTest, AnUncommittedNewFileLeavesNothing) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    CNamedTemporaries kind(named);
    CScratchDir dir;
    {
      CReplaceFile destroyed;
      ASSERT_EQ(destroyed.Open(dir.File("a.bin")), 0);
      ASSERT_EQ(destroyed.Write("half", 4), 0);
    }
    CReplaceFile abandoned;
    ASSERT_EQ(abandoned.Open(dir.File("b.bin")), 0);
    ASSERT_EQ(abandoned.Write("half", 4), 0);
    abandoned.Abandon();
    EXPECT_FALSE(abandoned.HasTemporary());
    // Abandon closed the file, and Commit answers 6 when none is open.
    EXPECT_EQ(abandoned.Commit(), 6);
    EXPECT_EQ(EntriesIn(dir.Path()), 0u);
  }
}

TEST(CReplaceFileTest, AFileMadeBetweenOpenAndCommitIsReplaced) {
  struct SCase {
    std::string name;  // a long one needs its temporary name cut to fit
    // With 250 characters the name alone fits NAME_MAX (255), but the dot and the 12 characters of
    // ".XXXXXX.part" would make 263. The pattern cuts the name to 242, which gives exactly 255.
    bool durable;
  } cases[] = {{"raced.txt", false}, {std::string(250, 'n'), true}};
  for (const SCase& c : cases) {
    for (bool named : {false, true}) {
      const std::string& name = c.name;
      SCOPED_TRACE(named ? "named" : "unnamed");
      CNamedTemporaries kind(named);
      CScratchDir dir;
      CReplaceFile file;
      ASSERT_EQ(file.Open(dir.File(name)), 0);
      ASSERT_EQ(file.Write("ours", 4), 0);
      // Written after Open, which therefore saw no target. In the unnamed round the link then
      // fails with EEXIST, and Commit names the file and renames it over this one.
      std::string theirs = dir.Write(name, "theirs, longer");
      ::chmod(theirs.c_str(), 0604);
      ASSERT_EQ(file.Commit(c.durable), 0);
      EXPECT_EQ(dir.Read(name), "ours");
      EXPECT_EQ(EntriesIn(dir.Path()), 1u);
      // A name taken before the link is replaced as any old file: its mode stays.
      if (!named) {
        // Left out for the named round: there the target still counts as new, so the mode comes
        // from the cached umask and not from this file.
        EXPECT_EQ(ModeOf(theirs), 0604u);
      }
    }
  }
}

TEST(CReplaceFileTest, AnOverwriteKeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  CScratchDir dir;
  std::string target = dir.Write("shared.csv", "old");
  const uid_t owner = 1;  // daemon on Debian
  const gid_t group = 1;
  // The temporary file is created by root, so these ids can reach the result only through the
  // fchown in Commit.
  ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  CReplaceFile file;
  ASSERT_EQ(file.Open(target), 0);
  ASSERT_EQ(file.Write("new", 3), 0);
  ASSERT_EQ(file.Commit(), 0);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Read("shared.csv"), "new");
}

TEST(CReplaceFileTest, AnUncommittedFileLeavesTheOldOneByteForByte) {
  CScratchDir dir;
  // The length is given because a plain literal would stop at the NUL after 18 bytes. The text has
  // 23 bytes, and the 24th is the literal's own terminator.
  const std::string old("line one\r\nline two\0tail", 24);
  std::string target = dir.Write("keep.txt", old);
  std::string temp;
  {
    CReplaceFile destroyed;
    ASSERT_EQ(destroyed.Open(target), 0);
    ASSERT_EQ(destroyed.Write("half", 4), 0);
    // Noted while the object lives, so that the name can be looked for once the destructor has
    // run.
    temp = destroyed.TempPath();
  }
  CReplaceFile abandoned;
  ASSERT_EQ(abandoned.Open(target), 0);
  ASSERT_EQ(abandoned.Write("other", 5), 0);
  abandoned.Abandon();
  EXPECT_EQ(abandoned.Commit(), 6);
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(dir.Read("keep.txt"), old);
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(CReplaceFileTest, RefusesTargetsItCannotReplace) {
  CScratchDir dir;
  std::filesystem::create_directory(dir.File("folder"));
  CReplaceFile file;
  EXPECT_EQ(file.Open(dir.File("folder")), 5);
  // The unnamed create fails in the missing folder, Open goes on to the named one, and the cause
  // comes from that second failure.
  EXPECT_EQ(file.Open(dir.File("missing/x.txt")), 3);
  EXPECT_FALSE(file.IsOpen());
}

TEST(CReplaceFileTest, ALongNameAndALinkAreReplacedWhereTheyPoint) {
  CScratchDir dir;
  std::string longName(250, 'n');
  CReplaceFile file;
  // One object serves both rounds, which shows that it can be reused after a Commit. The unlink at
  // the end makes the target new again; without it the second round would be an overwrite.
  for (bool named : {false, true}) {
    CNamedTemporaries kind(named);
    ASSERT_EQ(file.Open(dir.File(longName)), 0);
    ASSERT_EQ(file.Write(named ? "y" : "x", 1), 0);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(dir.Read(longName), named ? "y" : "x");
    ::unlink(dir.File(longName).c_str());
  }

  std::string real = dir.Write("real.txt", "old");
  ASSERT_EQ(::symlink(real.c_str(), dir.File("link.txt").c_str()), 0);
  ASSERT_EQ(file.Open(dir.File("link.txt")), 0);
  ASSERT_EQ(file.Write("new", 3), 0);
  ASSERT_EQ(file.Commit(), 0);
  // Open resolved the link first, so the rename landed on real.txt. A rename onto the unresolved
  // name would have put a regular file in the link's place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  EXPECT_EQ(dir.Read("real.txt"), "new");

  // A dangling link is created where it points, or fails as a plain create would.
  ASSERT_EQ(::symlink("made.txt", dir.File("ahead.txt").c_str()), 0);
  // The relative link text is joined to the link's own folder, not to the current directory.
  ASSERT_EQ(file.Open(dir.File("ahead.txt")), 0);
  // Nothing was written, yet Commit still creates the target, as an empty file.
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("made.txt")));
  ASSERT_EQ(::symlink("/nonexistent/folder/x", dir.File("nowhere.txt").c_str()), 0);
  EXPECT_EQ(file.Open(dir.File("nowhere.txt")), 3);
}

// Open follows the link to a character device and writes to it directly. With no temporary path
// recorded, Commit and Abandon have only a descriptor to close.
TEST(CReplaceFileTest, ADeviceIsWrittenInPlaceAndNeverRemoved) {
  CScratchDir dir;
  ASSERT_EQ(::symlink("/dev/null", dir.File("sink").c_str()), 0);
  CReplaceFile file;
  for (bool commit : {true, false}) {
    ASSERT_EQ(file.Open(dir.File("sink")), 0);
    EXPECT_TRUE(file.InPlace());
    EXPECT_FALSE(file.HasTemporary());
    ASSERT_EQ(file.Write("x", 1), 0);
    if (commit) {
      EXPECT_EQ(file.Commit(), 0);
    } else {
      file.Abandon();
    }
    // Run by root, a stray unlink or rename would really remove the device, hence the check after
    // both endings.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("sink")));
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
  }
}

}  // namespace
