/*
 * Checks the wildcard matcher against a table of pattern and name pairs, then runs pattern and
 * notpattern lists through an engine opened on a scratch script. The second test also compares the
 * log the engine writes, so its cases depend on their order and on the log level set beforehand.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/scriptengine.h"
#include "tests/unit/scratchdir.h"

namespace {

TEST(MatchWildcard, Table) {
  struct SCase {
    const char* pattern;
    const char* name;
    int match;
  } cases[] = {
      {"", "x", 0},          {"*", "any", 1},         {"*", ".hidden", 0},
      {"*.txt", "A.TXT", 1}, {"*.txt", "a.txt.bak", 0}, {"*aa", "aaa", 1},
      {"*?", "x", 1},        {"*?", "xyz", 1},        {"*ab?d", "abxabyd", 1},
      {"a?c", "ABC", 1},     {"a?c", "ac", 0},        {"*b*d", "abcbd", 1},
      {"*.*", "noext", 0},   {"x?", "x", 0},          {"*", "", 0},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(CScriptEngine::MatchWildcard(c.pattern, c.name), c.match)
        << c.pattern << " " << c.name;
  }
  // A name of 300 characters is refused for its length, though * would match it otherwise.
  EXPECT_EQ(CScriptEngine::MatchWildcard("*", std::string(300, 'a')), 0);
}

TEST(PassesFilter, ListsAndLogLines) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "");
  CScriptEngine engine;
  ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
  engine.SetLogLevel(6);
  engine.m_currentGroup = GROUP_SYS;
  struct SCase {
    const char* pattern;
    const char* notPattern;
    const char* name;
    int passes;
  } cases[] = {
      {"*.txt,*.doc", "old*", "new.doc", 1}, {"*.txt,*.doc", "old*", "old.txt", 0},
      {"", "", "anything", 1},               {"*.txt, *.doc", "", "a.doc", 0},
      {"*.txt,,", "", "b.txt", 1},           {",", "", "b.txt", 0},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(engine.PassesFilter(c.pattern, c.notPattern, c.name), c.passes) << c.name;
  }
  // The log is compared whole: old.txt leaves two lines, added then removed, while the empty
  // lists, the untrimmed " *.doc" and the bare comma leave none.
  EXPECT_EQ(dir.Read("job.orx.log"),
            "(D)[SYS]Wildcard pattern *.doc added file new.doc\r\n"
            "(D)[SYS]Wildcard pattern *.txt added file old.txt\r\n"
            "(D)[SYS]Wildcard notpattern old* removed file old.txt\r\n"
            "(D)[SYS]Wildcard pattern *.txt added file b.txt\r\n");
}

}  // namespace
