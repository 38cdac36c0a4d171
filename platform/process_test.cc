/*
 * Runs real programs, mostly sh, through CChildProcess and checks splitting, error texts, PATH
 * search, pidfd signalling, null streams and the reaper. Each test that touches files works in its
 * own CScratchDir, and children report back by writing files there, as their standard streams are
 * /dev/null. Waits are bounded at ten seconds, so a child that hangs fails the test instead of
 * stalling the run.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/unit/scratchdir.h"

// The 'it'\''s' case closes the quote, adds an escaped one and opens again, giving it's. In the
// double-quoted case \x keeps its backslash, since x is not among the characters escaped there.
TEST(Process, SplitsCommandLinesAsAShellDoesWithoutExpanding) {
  struct SCase {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog \t a  ", {"prog", "a"}},
      {"prog 'a b' \"c d\"", {"prog", "a b", "c d"}},
      {"prog a\\ b", {"prog", "a b"}},
      {"prog 'it'\\''s'", {"prog", "it's"}},
      {"prog \"say \\\"hi\\\" \\$HOME \\x\"", {"prog", "say \"hi\" $HOME \\x"}},
      {"prog $HOME *.txt ~ `id` ; | >out", {"prog", "$HOME", "*.txt", "~", "`id`", ";", "|", ">out"}},
      {"prog '' \"\"", {"prog", "", ""}},
      {"prog a\"b\"'c'", {"prog", "abc"}},
      {"prog end\\", {"prog", "end\\"}},
      {"", {}},
  };
  for (const SCase& c : cases) {
    std::vector<std::string> words;
    EXPECT_TRUE(SplitCommandLine(c.line, words)) << c.line;
    EXPECT_EQ(words, c.words) << c.line;
  }
  std::vector<std::string> words;
  std::string error;
  EXPECT_FALSE(SplitCommandLine("prog 'open", words, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(SplitCommandLine("prog \"open", words, &error));
}

// The cases fail at different points. The unknown name and the file without execute permission
// show ENOENT and EACCES; the missing folder starts as ENOENT and is refined to ENOTDIR; the
// executable text without a #! line gives ENOEXEC.
TEST(Process, SpawnErrorsMapOntoTheRunEndings) {
  CScratchDir dir;
  std::string noShebang = dir.Write("plain", "echo hi\n");
  ASSERT_EQ(::chmod(noShebang.c_str(), 0755), 0);
  std::string notExecutable = dir.Write("data", "#!/bin/sh\n");
  struct SCase {
    std::string program;
    const char* ending;
  } cases[] = {
      {"orvex-no-such-program", ", Error: File not found"},
      {dir.File("missing-dir/prog"), ", Error: Path not found"},
      {noShebang, ", Error: EXE is invalid"},  // never handed to a shell
      {notExecutable, ", Error: EXE is invalid"},
  };
  for (const SCase& c : cases) {
    CChildProcess child;
    int rc = child.Spawn({c.program}, true);
    EXPECT_NE(rc, 0) << c.program;
    EXPECT_STREQ(RunErrorEnding(rc), c.ending) << c.program << " errno " << rc;
    EXPECT_FALSE(child.Running());
  }
  EXPECT_STREQ(RunErrorEnding(ENOMEM), ", Error: out of memory or resources");
  EXPECT_STREQ(RunErrorEnding(EPERM), "");
}

TEST(Process, TheCurrentDirectoryIsNotSearched) {
  CScratchDir dir;
  std::string prog = dir.Write("orvex-local-prog", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(prog.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  std::string inSub = dir.Write("sub/orvex-local-prog", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(inSub.c_str(), 0755), 0);
  const char* saved = std::getenv("PATH");
  // Copied before the loop, because setenv may invalidate the pointer that getenv returned.
  std::string oldPath = saved ? saved : "";
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // Puts a runnable orvex-local-prog in the current folder, so ENOENT below proves that the folder
  // was skipped and not that the file was absent.
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  // An empty, "." or relative PATH entry would lead into the current folder.
  struct SCase {
    std::string path;
    int rc;
  } cases[] = {
      {oldPath, ENOENT},
      {"/usr/bin:/bin:", ENOENT},
      {":/usr/bin", ENOENT},
      {".:/usr/bin", ENOENT},
      {"sub:/usr/bin", ENOENT},
      {"/usr/bin:" + dir.File("sub"), 0},
  };
  for (const SCase& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    // Scoped to one round: the child started by the last case is collected or handed to the reaper
    // here, before the scratch folder goes.
    CChildProcess child;
    EXPECT_EQ(child.Spawn({"orvex-local-prog"}, true), c.rc) << c.path;
  }
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(::chdir(old), 0);
}

TEST(Process, ThePidFdTurnsReadableWhenTheChildEnds) {
  CScratchDir dir;
  CChildProcess child;
  // After -c and the script, sh takes the next words as $0, $1 and $2. "a b" arriving whole in $0
  // shows that arguments are passed on without being split again.
  ASSERT_EQ(child.Spawn({"sh", "-c", "echo \"$0 $1\" > \"$2\"", "a b", "c", dir.File("out")}, true), 0);
  ASSERT_GE(child.PidFd(), 0);
  pollfd fd{child.PidFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 10000), 1);
  int status = -1;
  EXPECT_TRUE(child.TryReap(&status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(dir.Read("out"), "a b c\n");
}

TEST(Process, HiddenStyleGivesNullStreams) {
  CScratchDir dir;
  CChildProcess child;
  // The first line of output is the target of fd 0. "/dev/null" plus its newline is 10 characters,
  // hence the length compared below.
  ASSERT_EQ(child.Spawn({"sh", "-c", "readlink /proc/self/fd/0 /proc/self/fd/1 > \"$0\"",
                         dir.File("fds")}, true), 0);
  pollfd fd{child.PidFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 10000), 1);
  EXPECT_TRUE(child.TryReap());
  // fd 1 was redirected by the shell itself; fd 0 shows what the program was given.
  EXPECT_EQ(dir.Read("fds").substr(0, 10), "/dev/null\n");
}

TEST(Process, AReleasedChildGoesOnAndIsCollectedWhenItEnds) {
  CScratchDir dir;
  pid_t pid;
  {
    CChildProcess child;
    // The sleep keeps the child alive past the end of the block, so the destructor has to take the
    // reaper route.
    ASSERT_EQ(child.Spawn({"sh", "-c", "sleep 0.3; echo done > \"$0\"", dir.File("late")}, true),
              0);
    pid = child.Pid();
  }  // released, still running
  // Signal 0 sends nothing and only asks whether the process exists. It succeeds for a zombie too,
  // so the failure awaited below means the child was really collected.
  EXPECT_EQ(::kill(pid, 0), 0);
  // The reaper collects it: soon no process of that id is left, not even a zombie.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(::kill(pid, 0), 0);
  // The shell writes the file before it exits, so once the process is gone the text must be there.
  EXPECT_EQ(dir.Read("late"), "done\n");
}
