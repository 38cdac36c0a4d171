/*
 * Searches a scratch directory filled with names chosen to collide with the matching rules:
 * differing case, leading dots, literal wildcard characters, a directory with a file-like name,
 * and symbolic links. The fixture builds the same tree before each test, so expected lists and
 * counts follow from it. Most checks reduce the results to bare names, where order matters too;
 * others look at path, size and type.
 */
#include "platform/dirsearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/scratchdir.h"

namespace {

std::vector<std::string> Names(const std::vector<SFoundFile>& found) {
  std::vector<std::string> names;
  for (const SFoundFile& file : found) names.push_back(file.name);
  return names;
}

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.Path().empty());
    // Each file's content is its own name, so its size equals the name's length: 5 for "b.txt".
    for (const char* name : {"b.txt", "A.txt", "a.TXT", "c.doc", "noext", ".hidden", ".h.txt",
                             "star*name.txt", "q?.txt"}) {
      m_dir.Write(name, name);
    }
    ::mkdir((m_dir.File("Sub.txt")).c_str(), 0755);
    ::symlink("c.doc", (m_dir.File("link.doc")).c_str());
    ::symlink("missing-target", (m_dir.File("dangling.doc")).c_str());
  }
  CScratchDir m_dir;
};

TEST_F(FindFilesTest, MatchesSortedWithoutRegardToCase) {
  auto found = FindFiles(m_dir.File("*.TXT"));
  // "A.txt" and "a.TXT" tie without case, so byte order puts the capital first; "star*name.txt"
  // precedes "Sub.txt" because "t" sorts before "u".
  EXPECT_EQ(Names(found), (std::vector<std::string>{"A.txt", "a.TXT", "b.txt", "q?.txt",
                                                    "star*name.txt", "Sub.txt"}));
  for (const SFoundFile& file : found) {
    EXPECT_EQ(file.path, m_dir.File(file.name));
    EXPECT_EQ(file.isDirectory, file.name == "Sub.txt") << file.name;
  }
  EXPECT_EQ(found[2].size, 5);  // "b.txt"
  EXPECT_GT(found[2].modified, 0);
}

TEST_F(FindFilesTest, DotNamesOnlyMatchADotPattern) {
  // The text would match ".hidden", but the pattern does not begin with a dot.
  EXPECT_EQ(Names(FindFiles(m_dir.File("*hidden"))), std::vector<std::string>{});
  // The names first differ at the third character, where "." sorts before "i".
  EXPECT_EQ(Names(FindFiles(m_dir.File(".h*"))), (std::vector<std::string>{".h.txt", ".hidden"}));
  for (const std::string& name : Names(FindFiles(m_dir.File("*")))) {
    EXPECT_NE(name[0], '.') << name;
  }
  EXPECT_TRUE(FindFiles(m_dir.File(".*")).size() == 2u);  // never "." or ".."
  EXPECT_TRUE(FindFiles(m_dir.File("..")).empty());
  EXPECT_TRUE(FindFiles(m_dir.File(".")).empty());
}

TEST_F(FindFilesTest, StarDotStarMeansEverything) {
  auto all = Names(FindFiles(m_dir.File("*.*")));
  EXPECT_EQ(all, Names(FindFiles(m_dir.File("*"))));
  EXPECT_NE(std::find(all.begin(), all.end(), "noext"), all.end());
  // Nine files less the two dot names make seven; the directory and the two links bring it to ten.
  EXPECT_EQ(all.size(), 10u);
}

TEST_F(FindFilesTest, AnExistingNameIsFoundExactlyEvenWithWildcardCharacters) {
  auto star = FindFiles(m_dir.File("star*name.txt"));
  ASSERT_EQ(star.size(), 1u);
  EXPECT_EQ(star[0].name, "star*name.txt");
  EXPECT_EQ(star[0].path, m_dir.File("star*name.txt"));
  // "q?.txt" exists, so it is not read as a pattern for "qx.txt" and the like.
  m_dir.Write("qx.txt", "x");
  // With "qx.txt" now present, reading the name as a pattern would give two results.
  EXPECT_EQ(Names(FindFiles(m_dir.File("q?.txt"))), std::vector<std::string>{"q?.txt"});
  auto sub = FindFiles(m_dir.File("Sub.txt"));
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_TRUE(sub[0].isDirectory);
}

TEST_F(FindFilesTest, SymbolicLinksAreFollowedForTheType) {
  auto found = FindFiles(m_dir.File("*.doc"));
  ASSERT_EQ(Names(found), (std::vector<std::string>{"c.doc", "dangling.doc", "link.doc"}));
  EXPECT_EQ(found[2].size, 5);  // the size of c.doc
  // The target is missing, so the link is described as itself and still listed.
  EXPECT_FALSE(found[1].isDirectory);
}

TEST_F(FindFilesTest, NoDirectoryPartSearchesTheCurrentDirectory) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(m_dir.Path());
  auto found = FindFiles("*.doc");
  auto exact = FindFiles("noext");
  // The working directory belongs to the whole process, so it is restored before an assertion can
  // leave the test early.
  std::filesystem::current_path(previous);
  ASSERT_EQ(found.size(), 3u);
  // The path carries no "./", although the search itself opened ".".
  EXPECT_EQ(found[0].path, "c.doc");
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].path, "noext");
}

TEST_F(FindFilesTest, NothingFoundCases) {
  EXPECT_TRUE(FindFiles(m_dir.File("*.xyz")).empty());
  EXPECT_TRUE(FindFiles(m_dir.File("missing-dir/*")).empty());
  // Nothing follows the last slash, so the pattern is empty and the directory itself is not
  // returned.
  EXPECT_TRUE(FindFiles(m_dir.Path() + "/").empty());
  EXPECT_TRUE(FindFiles("").empty());
}

}  // namespace
