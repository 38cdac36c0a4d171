/*
 * Checks how CScriptEngine opens a script and its log, turns option and environment values into
 * queued lines, and splits lines into group, command and argument. The tests write a small script
 * into a scratch directory, call OpenScript, then read what NextCommand returns together with the
 * engine's public fields. Nothing here dispatches a command, so a line with a token shows up as
 * the prompt command that would substitute it. Plain parsing cases go through ParseAll; tests that
 * queue lines, look for labels or hold two engines drive the engine themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scriptengine.h"
#include "tests/unit/scratchdir.h"

namespace {

// One result of NextCommand. The texts are copies, because the next call clears m_command and
// m_argument.
struct SParsed {
  int group;
  std::string command;
  std::string argument;
};

// Opens a script holding `text` and parses every line to the end.
std::vector<SParsed> ParseAll(const std::string& text, std::string* firstError = nullptr,
                              const std::string& options = "") {
  // Declared before the engine and so destroyed after it: the engine's destructor still writes its
  // end lines to the log, which lies in this directory.
  CScratchDir dir;
  std::string path = dir.Write("job.orx", text);
  CScriptEngine engine;
  CErrorText error;
  EXPECT_EQ(engine.OpenScript(path + options, engine.m_errorText), 1)
      << engine.m_errorText.Text();
  std::vector<SParsed> out;
  // The bound ends the test if GROUP_NONE never comes; a script given here must therefore hold
  // fewer than 100 commands, queued option values included.
  for (int guard = 0; guard < 100; ++guard) {
    int group = engine.NextCommand();
    if (group == GROUP_NONE) break;
    // A refused line does not end the loop, and a later one overwrites m_errorText, so the first
    // text is saved here.
    if (group == GROUP_REJECTED && firstError && firstError->empty()) {
      *firstError = engine.m_errorText.Text();
    }
    out.push_back({group, engine.m_command, engine.m_argument});
  }
  return out;
}

// The token rows follow Rewrite's tests: a second "%" must stand somewhere after the first, then
// only the "P" and the digit seven places on count. In "ftp.get %Pab%de1" the first "%" is at 8
// and the line has 16 characters, so position 16 is missing and the line stays as it is; one more
// "x" makes it expand1. "%3%" stays because no value 3 was given. Trailing blanks are cut down to
// one character at the least, so an argument of three blanks becomes one.
TEST(ScriptReader, ParsesAndRejectsLines) {
  struct SCase {
    const char* line;
    int group;
    const char* command;
    const char* argument;
    const char* error;
  } cases[] = {
      {"ftp.get report.txt", GROUP_FTP, "get", "report.txt", ""},
      {"FTP.Get a.txt", GROUP_FTP, "Get", "a.txt", ""},
      {"ftp.get   a.txt  ", GROUP_FTP, "get", "  a.txt", ""},
      {"ftp.get", GROUP_FTP, "get", "", ""},
      {"sys.setting loglevel=6", GROUP_SYS, "setting", "loglevel=6", ""},
      {"wait.delay.seconds 5", GROUP_WAIT, "delay.seconds", "5", ""},
      {"ftp.get    ", GROUP_FTP, "get", " ", ""},
      {"popd.x1 y", GROUP_POPD, "x1", "y", ""},
      {"ftp.x a.txt", GROUP_REJECTED, "", "", "Invalid script command: ftp.x a.txt"},
      {"ftp get", GROUP_REJECTED, "", "", "Invalid script command: ftp get"},
      {"foo.bar x", GROUP_REJECTED, "", "", "Invalid command group specified in script: foo"},
      {"\tftp.get a", GROUP_REJECTED, "", "",
       "Invalid command group specified in script: \tftp"},
      {"ftp.get 50%.txt", GROUP_FTP, "get", "50%.txt", ""},
      {"ftp.get a %x% b", GROUP_FTP, "get", "a %x% b", ""},
      {"ftp.get %3%.txt", GROUP_FTP, "get", "%3%.txt", ""},
      {"ftp.get %PROMPT2%.txt", GROUP_PROMPT, "expand2", "ftp.get %PROMPT2%.txt", ""},
      {"ftp.get %pXXXXX1%", GROUP_PROMPT, "expand1", "ftp.get %pXXXXX1%", ""},
      {"ftp.get %PROMPT4%", GROUP_FTP, "get", "%PROMPT4%", ""},
      {"ftp.get x %PROMPT1", GROUP_FTP, "get", "x %PROMPT1", ""},
      {"ftp.get %PROMPT1x 5%", GROUP_PROMPT, "expand1", "ftp.get %PROMPT1x 5%", ""},
      {"ftp.get %Pab%de1", GROUP_FTP, "get", "%Pab%de1", ""},
      {"ftp.get %Pab%de1x", GROUP_PROMPT, "expand1", "ftp.get %Pab%de1x", ""},
      {"ftp.get %1", GROUP_FTP, "get", "%1", ""},
  };
  for (const SCase& c : cases) {
    // Stays empty unless a line is refused, so the comparison below also proves that the accepted
    // rows raise no error.
    std::string error;
    std::vector<SParsed> parsed = ParseAll(std::string(c.line) + "\r\n", &error);
    ASSERT_EQ(parsed.size(), 1u) << c.line;
    EXPECT_EQ(parsed[0].group, c.group) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
    if (c.group > 0) {
      EXPECT_EQ(parsed[0].command, c.command) << c.line;
      EXPECT_EQ(parsed[0].argument, c.argument) << c.line;
    }
  }
}

// A leading blank hides even a valid command. NextCommand reads on past such lines by itself, so
// they give no result of their own.
TEST(ScriptReader, SkipsBlankCommentAndLabelLines) {
  std::vector<SParsed> parsed =
      ParseAll("\r\n ftp.get x\r\n;comment\r\n:label\r\nsys.goto end\r\n\n");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].command, "goto");
  EXPECT_EQ(parsed[0].argument, "end");
}

TEST(ScriptReader, LineEndsKeepTheLastCharacter) {
  // Bare LF, CR LF and no final line end all give the whole text.
  std::vector<SParsed> parsed = ParseAll("sys.logtime abc\nsys.logtime def\r\nsys.logtime ghi");
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].argument, "abc");
  EXPECT_EQ(parsed[1].argument, "def");
  EXPECT_EQ(parsed[2].argument, "ghi");
}

// The reader consumes the long line up to its LF although it keeps only the start; otherwise the
// remaining "a" characters would come back as a second refused line.
TEST(ScriptReader, OverLongLineIsRefusedAndReadingGoesOn) {
  std::string longLine = "sys.logtime " + std::string(3000, 'a');
  std::string error;
  std::vector<SParsed> parsed = ParseAll(longLine + "\r\nsys.logtime ok\r\n", &error);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].group, GROUP_REJECTED);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(error.rfind("Invalid script command: sys.logtime aaa", 0), 0u);
  EXPECT_LE(error.size(), MAX_ERROR_TEXT);
  EXPECT_EQ(parsed[1].argument, "ok");
}

// "-s:" is no option, yet it ends value 1, because a value stops at any letter from "L" upwards
// between "-" and ":"; the "b" after it is dropped. Both values go to the head of the pending
// list, so they come out before the first script line.
TEST(ScriptReader, CommandLineValuesAndTokens) {
  // Later options run first; only given values are substituted; -1:a-s:b gives "a".
  std::vector<SParsed> parsed = ParseAll("ftp.get %3%.txt\r\nftp.get %2%.txt\r\n", nullptr,
                                         " -1:a-s:b -2:beta");
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0].command, "cl2");
  EXPECT_EQ(parsed[0].argument, "beta");
  EXPECT_EQ(parsed[1].command, "cl1");
  EXPECT_EQ(parsed[1].argument, "a");
  EXPECT_EQ(parsed[2].command, "get");
  EXPECT_EQ(parsed[2].argument, "%3%.txt");
  EXPECT_EQ(parsed[3].command, "expandcl2");
  EXPECT_EQ(parsed[3].argument, "ftp.get %2%.txt");
}

TEST(ScriptReader, OpenScriptOptionsAndFailures) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "sys.logtime x\r\n");
  {
    // The engine must be gone before the next one opens the same log, since an open log is denied
    // to other writers. With -L: the file is kept and written at its end; the default log name
    // would truncate it.
    CScriptEngine engine;
    ASSERT_EQ(engine.OpenScript(script + " -L:" + dir.File("run.log"), engine.m_errorText), 1);
  }
  {
    CScriptEngine engine;
    ASSERT_EQ(engine.OpenScript(script + " -L:" + dir.File("run.log"), engine.m_errorText), 1);
  }
  // Two runs appended: two pairs of end lines.
  std::string log = dir.Read("run.log");
  std::size_t endings = 0;
  for (std::size_t at = 0; (at = log.find(" -Ending\r\n", at)) != std::string::npos; ++at) ++endings;
  EXPECT_EQ(endings, 2u);

  // A missing file and a missing folder share the system's words but differ in the first text. The
  // row for a folder has no words in parentheses: OpenScript sets that cause itself after stat,
  // without a failed call to quote.
  struct SCase {
    std::string tail;
    std::string error;
  } cases[] = {
      // The old text first, then the system's words.
      {dir.File("missing.orx"), "Unable to open script file " + dir.File("missing.orx") +
                                    ", reason: The file could not be located (No such file or "
                                    "directory)"},
      {dir.File("nodir/x.orx"), "Unable to open script file " + dir.File("nodir/x.orx") +
                                    ", reason: All or part of the path is invalid (No such file "
                                    "or directory)"},
      {dir.Path(), "Unable to open script file " + dir.Path() +
                       ", reason: The file could not be accessed"},
      {script + " -L:" + dir.File("nodir/run.log"),
       "Unable to create or open log file " + dir.File("nodir/run.log") +
           ", reason: All or part of the path is invalid (No such file or directory)"},
  };
  for (const SCase& c : cases) {
    CScriptEngine engine;
    EXPECT_EQ(engine.OpenScript(c.tail, engine.m_errorText), 0) << c.tail;
    EXPECT_EQ(engine.m_errorText.Text(), c.error);
  }
}

// Both engines live in one process, and the expected text names no process id. The wording "this
// script" comes from the default log name; a log named by -L: gives "another run" instead.
TEST(ScriptReader, SecondRunOnTheSameLogIsRefused) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "sys.logtime x\r\n");
  CScriptEngine first;
  ASSERT_EQ(first.OpenScript(script, first.m_errorText), 1);
  first.WriteLog("kept\r\n", 4, true);
  CScriptEngine second;
  EXPECT_EQ(second.OpenScript(script, second.m_errorText), 0);
  EXPECT_EQ(second.m_errorText.Text(),
            "Unable to create log file " + script +
                ".log, reason: SHARE.EXE was not loaded, or a shared region was locked; another "
                "run of this script holds the log");
  // Read while the first engine still holds the log: the refused open must not have truncated it,
  // though it asks for a new file.
  EXPECT_NE(dir.Read("job.orx.log").find("(I)kept\r\n"), std::string::npos);
}

// The comment line ";start" is no label, and case does not matter. A hit leaves the reader just
// after the label, so "b" comes next and "a" is skipped.
TEST(ScriptReader, FindLabelMatchesOnlyLabelLines) {
  CScratchDir dir;
  std::string script =
      dir.Write("job.orx", ";start\r\nsys.logtime a\r\n:START\nsys.logtime b\r\n");
  CScriptEngine engine;
  ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
  EXPECT_EQ(engine.FindLabel("start"), 1);
  ASSERT_EQ(engine.NextCommand(), GROUP_SYS);
  EXPECT_EQ(engine.m_argument, "b");
  EXPECT_EQ(engine.FindLabel("missing"), 0);
  // The failed search has rewound the script and read it to the end, so no command is left.
  EXPECT_EQ(engine.NextCommand(), GROUP_NONE);
}

// Blanks are cut only after the name. In ": done" the leading blank is part of the name, and ":do
// ne" is compared whole, so "do" does not match its beginning.
TEST(ScriptReader, ALabelWithBlanksAfterItsNameIsFound) {
  struct SCase {
    const char* labelLine;
    const char* wanted;
    int found;
  } cases[] = {{":done   \r\n", "done", 1}, {":done\t \n", "DONE", 1}, {":done", "done", 1},
               {": done\r\n", "done", 0}, {":do ne\r\n", "do", 0}};
  for (const SCase& c : cases) {
    CScratchDir dir;
    std::string script = dir.Write("job.orx", std::string("sys.logtime a\r\n") + c.labelLine +
                                                  "\r\nsys.logtime b\r\n");
    CScriptEngine engine;
    ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
    EXPECT_EQ(engine.FindLabel(c.wanted), c.found) << c.labelLine;
    if (c.found) {
      ASSERT_EQ(engine.NextCommand(), GROUP_SYS);
      EXPECT_EQ(engine.m_argument, "b") << c.labelLine;
    }
  }
}

TEST(ScriptReader, LiteralLinesAreNeitherRewrittenNorTrimmed) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "");
  CScriptEngine engine;
  ASSERT_EQ(engine.OpenScript(script + " -1:x", engine.m_errorText), 1);
  // Takes the queued value off first, since QueueBackLiteral puts its line behind it. Value 1 now
  // counts as given, so an ordinary line with %1% would be rewritten.
  ASSERT_EQ(engine.NextCommand(), GROUP_PROMPT);  // prompt.cl1 x
  engine.QueueBackLiteral("ftp.get %1%.txt  ");
  ASSERT_EQ(engine.NextCommand(), GROUP_FTP);
  EXPECT_EQ(engine.m_argument, "%1%.txt  ");
}

// "ftp.get " takes 8 characters and the token 9, so 17 is the first position after it. The
// rewritten command carries the old line as its argument, which is why ScanFrom still gives 17 for
// that argument.
TEST(ScriptReader, ScanOffsetSkipsInsertedText) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "");
  CScriptEngine engine;
  ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
  // The value "%PROMPT1%" was inserted at 8..17; scanning starts after it.
  engine.QueueFront("ftp.get %PROMPT1% %PROMPT2%", 17);
  ASSERT_EQ(engine.NextCommand(), GROUP_PROMPT);
  EXPECT_EQ(engine.m_command, "expand2");
  EXPECT_EQ(engine.ScanFrom(), 17u);
  engine.QueueFront("ftp.get %PROMPT1% v", 17);
  ASSERT_EQ(engine.NextCommand(), GROUP_FTP);
  EXPECT_EQ(engine.m_argument, "%PROMPT1% v");
}

// Environment values are put before those of the command line, giving 5, 1, 2; queueing each at
// the head turns that into 2, 1, 5. SetEnvironmentValues has to come before OpenScript, which
// reads them.
TEST(ScriptReader, EnvironmentGivesTheValuesTheCommandLineDoesNot) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "");
  CScriptEngine engine;
  const std::string environment[5] = {"env-one", "env-two", "", "", "env-five"};
  engine.SetEnvironmentValues(environment);
  ASSERT_EQ(engine.OpenScript(script + " -2:cli-two -L:" + dir.File("l.log"), engine.m_errorText),
            1);
  EXPECT_EQ(engine.Pending().Lines(),
            (std::vector<std::string>{"prompt.cl2 cli-two", "prompt.cl1 env-one",
                                      "prompt.cl5 env-five"}));
  const int given[5] = {1, 1, 0, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(engine.m_clGiven[i], given[i]) << i;
}

// The values are checked before the script or the log is opened, so a refusal leaves no log
// behind. The message names the broken value, not the first option: -1: in the second row.
TEST(ScriptReader, ValueWithALineBreakIsRefused) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "sys.goto L%1%%2%\r\n");
  struct SCase {
    std::string options;
    std::string environment1;
    const char* error;
  } cases[] = {
      {" -1:a\rb", "", "The command-line value -1: holds CR, LF or NUL and is refused"},
      {" -2:x -1:a\nb", "", "The command-line value -1: holds CR, LF or NUL and is refused"},
      {"", "a\rb", "The value of ORVEX_1 holds CR, LF or NUL and is refused"},
  };
  for (const SCase& c : cases) {
    CScriptEngine engine;
    const std::string environment[5] = {c.environment1, "", "", "", ""};
    engine.SetEnvironmentValues(environment);
    EXPECT_EQ(engine.OpenScript(script + c.options, engine.m_errorText), 0);
    EXPECT_EQ(engine.m_errorText.Text(), c.error);
    EXPECT_FALSE(engine.IsLogOpen());
  }
  // The command line wins, so a broken value it replaces does no harm.
  CScriptEngine engine;
  const std::string environment[5] = {"a\rb", "", "", "", ""};
  engine.SetEnvironmentValues(environment);
  EXPECT_EQ(engine.OpenScript(script + " -1:fine", engine.m_errorText), 1);
}

// A span keeps the blank before the next option, which OpenScript drops from the value. The empty
// -3: gives no span.
TEST(ScriptReader, CommandLineValueSpans) {
  // -J: and -M: name files, as -L: does, and end the value before them.
  const std::string tail = "job.orx -1:hunter2 -L:x.log -2:two words -4:v-J:r.jsonl -M:m.prom -3:";
  TextSpans spans = CScriptEngine::CommandLineValues(tail);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(tail.substr(spans[0].at, spans[0].length), "hunter2 ");
  EXPECT_EQ(tail.substr(spans[1].at, spans[1].length), "two words ");
  EXPECT_EQ(tail.substr(spans[2].at, spans[2].length), "v");
}

}  // namespace
