/*
 * Checks the name rules on literal paths and listings, and the local target rule against real
 * entries in a scratch directory. The cases concentrate on the edges: root paths, trailing
 * separators, backslashes and missing line ends.
 */
#include "groups/ftp/ftpnames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/unit/scratchdir.h"

namespace {

TEST(FtpNames, BaseNamesAndDirectoryParts) {
  EXPECT_EQ(RemoteBaseName("/pub/a.txt"), "a.txt");
  EXPECT_EQ(RemoteBaseName("dir\\a.txt"), "a.txt");
  EXPECT_EQ(RemoteBaseName("a.txt"), "a.txt");
  // A path ending in its separator has an empty base name.
  EXPECT_EQ(RemoteBaseName("/pub/"), "");
  EXPECT_EQ(FilterPart("/pub/a.txt"), "a.txt");
  EXPECT_EQ(FilterPart("/a.txt"), "/a.txt");  // a root listing's name is matched whole
  EXPECT_EQ(FilterPart("a.txt"), "a.txt");
  // FilterPart splits at "/" only, unlike RemoteBaseName above.
  EXPECT_EQ(FilterPart("dir\\a.txt"), "dir\\a.txt");
  EXPECT_EQ(RemoteDirectoryPart("/pub/in/*.txt"), "/pub/in/");
  EXPECT_EQ(RemoteDirectoryPart("/*.txt"), "");
  EXPECT_EQ(RemoteDirectoryPart("*.txt"), "");
  EXPECT_EQ(RemoteDirectoryPart("in\\*.txt"), "in\\");
}

TEST(FtpNames, LocalTargetName) {
  CScratchDir dir;
  std::string file = dir.Write("existing.txt", "x");
  // The directory must exist before the cases run, since stat decides between joining and keeping
  // the path; new.txt is left uncreated on purpose to take the failing branch.
  mkdir(dir.File("sub").c_str(), 0755);
  struct SCase {
    std::string localPath, remotePath, target;
  } cases[] = {
      {dir.File("sub"), "/pub/report.txt", dir.File("sub/report.txt")},
      {dir.File("sub") + "/", "/pub/report.txt", dir.File("sub/report.txt")},
      {dir.File("sub"), "win\\report.txt", dir.File("sub/report.txt")},
      {dir.File("sub"), "report.txt", dir.File("sub/report.txt")},
      {file, "/pub/report.txt", file},
      {dir.File("new.txt"), "/pub/report.txt", dir.File("new.txt")},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(LocalTargetName(c.localPath, c.remotePath), c.target) << c.localPath;
}

TEST(FtpNames, SplitListingAtEveryLineEnd) {
  using V = std::vector<std::string_view>;
  // A final line end closes its line and adds no empty one after it.
  EXPECT_EQ(SplitListing("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(SplitListing("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(SplitListing("a\rb\r"), (V{"a", "b"}));
  EXPECT_EQ(SplitListing("a\r\nb"), (V{"a", "b"}));  // the last line without its end
  // Two line ends in a row keep the empty line between them, so callers can meet empty names.
  EXPECT_EQ(SplitListing("a\r\n\r\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitListing(""), V{});
}

}  // namespace
