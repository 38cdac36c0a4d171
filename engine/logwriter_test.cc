/*
 * Drives a real engine against a log file in a scratch folder and compares the bytes that arrive.
 * Text goes in through WriteLog or LogFormat, through the trace of queued lines, or through
 * NextCommand, which logs the line it parses. Secrets come from AddSecret, from the scan of the
 * script at OpenScript, or from a line as it is queued or parsed. The end lines appear only when
 * the engine is destroyed, so tests that need them close the engine's block before they read the
 * log.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <string>

#include "engine/scriptengine.h"
#include "tests/unit/scratchdir.h"

namespace {

// An engine with an open log in a scratch folder; Log() reads what was written so far.
struct CLogFixture {
  // Declared before the engine and so destroyed after it: the engine's destructor still writes its
  // end lines into a log in this folder.
  CScratchDir dir;
  CScriptEngine engine;
  std::string script = dir.Write("job.orx", "");
  CLogFixture() { EXPECT_EQ(engine.OpenScript(script, engine.m_errorText), 1); }
  std::string Log() const { return dir.Read("job.orx.log"); }
};

TEST(WriteLog, PrefixesFiltersAndTags) {
  struct SCase {
    int logLevel;
    int group;
    const char* text;
    int level;
    bool noTag;
    const char* written;
  } cases[] = {
      {4, GROUP_FTP, "a\r\nb\r\n", 4, false, "(I)[FTP]a\r\n(I)[FTP]b\r\n"},
      {4, GROUP_FTP, "no end", 4, false, "(I)[FTP]no end"},
      {4, GROUP_FTP, "hidden\r\n", 5, false, ""},
      {4, GROUP_SYS, "debug\r\n", 6, false, ""},
      {1, GROUP_SYS, "raw\r\n", 0, false, "raw\r\n"},
      {6, GROUP_WAIT, "trace\r\n", 6, true, "(D)trace\r\n"},
      {4, 0, "start\r\n", 4, false, "(I)start\r\n"},
      {4, GROUP_PROMPT, "x\r\n", 9, false, ""},
      {4, GROUP_PROMPT, "x\r\n", -1, false, "[PROMPT]x\r\n"},
      {4, GROUP_HTTP, "", 4, false, ""},
  };
  for (const SCase& c : cases) {
    // A new engine for each case keeps the log down to that case's own text.
    CLogFixture f;
    f.engine.SetLogLevel(c.logLevel);
    // Set directly, without running a command; no CLogTagScope is open, so the tag comes from this
    // group.
    f.engine.m_currentGroup = c.group;
    std::string text = c.text;
    // A filtered line also returns 1; 0 is kept for a log that is not open. Level -1 is neither 0
    // nor above the log level, so it is written with the group tag but no level prefix.
    EXPECT_EQ(f.engine.WriteLog(text.data(), text.size(), c.level, c.noTag ? 1 : 0), 1);
    EXPECT_EQ(f.Log(), c.written) << c.text;
  }
}

TEST(WriteLog, ClosedLogWritesNothing) {
  CScriptEngine engine;
  EXPECT_EQ(engine.WriteLog("x\r\n", 3, 4, 0), 0);
}

TEST(WriteLog, AutomationWritesNothing) {
  CScriptEngine engine;
  int pending = 0, busy = 0, automation = 1;
  engine.Wire(&pending, &busy, &automation);
  // The automation check comes before the open check, which gives 1 here although no log is open.
  EXPECT_EQ(engine.WriteLog("x\r\n", 3, 4, 0), 1);
}

TEST(WriteLog, SecretsAreMaskedEverywhere) {
  CLogFixture f;
  f.engine.AddSecret("s3cret");
  // One secret begins with the other. If the shorter were masked first, "-longer" would stay
  // readable in the log.
  f.engine.AddSecret("s3cret-longer");
  f.engine.LogFormat(4, true, "USER s3cret-longer and s3cret\r\n");
  // The status text goes to the display and not to the log, yet passes the same mask.
  f.engine.SetStatusText("Sending s3cret");
  EXPECT_EQ(f.Log(), "(I)USER xxxxxxxx and xxxxxxxx\r\n");
  EXPECT_EQ(f.engine.Display().Snapshot().status, "Sending xxxxxxxx");
}

TEST(WriteLog, EndLinesAreNeverMasked) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "");
  {
    // The engine ends with this block, which puts the end lines in the file before it is read.
    CScriptEngine engine;
    ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
    engine.AddSecret("s");  // a one-letter answer
    engine.AddSecret("2");  // a digit of every date
  }
  std::string log = dir.Read("job.orx.log");
  EXPECT_NE(log.find(" -Script Elapsed Time\r\n(I)Orvex v0.9g "), std::string::npos) << log;
  EXPECT_EQ(log.find("xxxxxxxx"), std::string::npos) << log;
}

TEST(WriteLog, StartAndEndLines) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "");
  {
    CScriptEngine engine;
    ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
    engine.SetLogLevel(1);
    engine.SetLogLevel(4);
    // Also sets the start time from which the end lines count the elapsed time.
    engine.WriteStartLines();
    // The end lines do not pass the level filter: they are written at level 1 although they carry
    // the (I) prefix.
    engine.SetLogLevel(1);
  }
  std::string log = dir.Read("job.orx.log");
  // rfind from position 0 can match only at the start, so nothing may precede the banner line.
  EXPECT_EQ(log.rfind("(I)Orvex v0.9g ", 0), 0u);
  EXPECT_NE(log.find(" -Starting\r\n(I)"), std::string::npos);
  EXPECT_NE(log.find("\r\n(I)0:00:00:0"), std::string::npos);
  EXPECT_NE(log.find(" -Script Elapsed Time\r\n(I)Orvex v0.9g "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 10), " -Ending\r\n");
}

TEST(WriteLog, PasswordCommandLineIsMasked) {
  CScratchDir dir;
  // The quoted secrets of the last two lines are known nowhere before their own line.
  std::string script = dir.Write("job.orx",
                                 "ftp.password hunter2\r\nftp.quote PASS hunter2\r\n"
                                 "ftp.quote ACCT acct-secret\r\nftp.quote pass lone-secret\r\n");
  {
    CScriptEngine engine;
    ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
    // Level 5 logs the parsed command lines; the pending-list trace needs level 6 and stays out.
    engine.SetLogLevel(5);
    EXPECT_EQ(engine.NextCommand(), GROUP_FTP);
    // Only the log text is masked: the handler still gets the real value.
    EXPECT_EQ(engine.m_argument, "hunter2");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine.NextCommand(), GROUP_FTP);
    EXPECT_EQ(engine.m_argument, "pass lone-secret");
  }
  std::string log = dir.Read("job.orx.log");
  EXPECT_NE(log.find("(C)[FTP]password xxxxxxxx\r\n(C)[FTP]quote PASS xxxxxxxx\r\n"
                     "(C)[FTP]quote ACCT xxxxxxxx\r\n(C)[FTP]quote pass xxxxxxxx\r\n"),
            std::string::npos);
  for (const char* secret : {"hunter2", "acct-secret", "lone-secret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(WriteLog, QueuedLinesHideTheirSecretsBeforeTheyAreParsed) {
  // A value substituted into a password line reaches the pending-list trace before its own
  // parsed line would register it.
  CLogFixture f;
  // Only level 6 switches on the trace that shows lines as they are queued.
  f.engine.SetLogLevel(6);
  f.engine.QueueBack("ftp.password hunter2");
  f.engine.QueueFront("ftp.quote PASS acct-secret  ");
  f.engine.QueueBackLiteral("ftp.quote acct lone-secret\r");
  f.engine.QueueBack("ftp.quote PASSWORD not-a-secret");
  // Parsing logs the same lines again, so the values must stay hidden on that path as well.
  while (f.engine.NextCommand() == GROUP_FTP) {
  }
  std::string log = f.Log();
  for (const char* secret : {"hunter2", "acct-secret", "lone-secret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  EXPECT_NE(log.find("(D)Setting first mp_List node: ftp.password xxxxxxxx\r\n"), std::string::npos)
      << log;
  // PASSWORD is not the word PASS, so its text is no secret and must stay readable.
  EXPECT_NE(log.find("not-a-secret"), std::string::npos) << log;
}

TEST(WriteLog, SecretsOfPasswordLinesAreKnownFromTheStart) {
  CScratchDir dir;
  std::string script = dir.Write(
      "job.orx",
      "sys.runsync32 /bin/true --token=%1% literal-pass %PROMPT2%\r\n"
      "ftp.password %1%\r\nftp.quote\tPASS literal-pass\r\ndun.password %PROMPT2%\r\n");
  CScriptEngine engine;
  // The -1: option supplies the value of %1%.
  ASSERT_EQ(engine.OpenScript(script + " -1:hunter2", engine.m_errorText), 1);
  engine.SetLogLevel(5);
  // Prompt 2 is secret because dun.password uses it; no password line uses prompt 1.
  EXPECT_TRUE(engine.IsSecretPrompt(2));
  EXPECT_FALSE(engine.IsSecretPrompt(1));
  // No command has been parsed yet, so both secrets must be known from OpenScript alone.
  engine.LogFormat(4, true, "hunter2 literal-pass\r\n");
  EXPECT_EQ(dir.Read("job.orx.log"), "(I)xxxxxxxx xxxxxxxx\r\n");
  // The value line of a secret token shows no value either.
  ASSERT_EQ(engine.NextCommand(), GROUP_PROMPT);
  EXPECT_EQ(engine.m_argument, "hunter2");
  EXPECT_NE(dir.Read("job.orx.log").find("(C)[PROMPT]cl1 xxxxxxxx\r\n"), std::string::npos);
}

TEST(WriteLog, ShortSecretsAreMaskedOnlyAsValues) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx",
                                 "ftp.password p\r\nftp.password Login\r\nftp.password\tq\r\n"
                                 "ftp.quote   PASS r\r\n");
  CScriptEngine engine;
  ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
  engine.SetLogLevel(5);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(engine.NextCommand(), GROUP_FTP);
  // The tab leaves the value in the command word, which the handler's error text names.
  EXPECT_EQ(engine.m_command, "quote");
  // "p" and "Login" are registered by now. Masked wherever they occur, they would spoil "response"
  // and the server's own "Login"; they are hidden only where a command line holds them as its
  // value.
  engine.LogFormat(2, false, "230 Login successful, response p\r\n");
  engine.SetStatusText("Login response");
  std::string log = dir.Read("job.orx.log");
  EXPECT_NE(log.find("(C)[FTP]password xxxxxxxx\r\n(C)[FTP]password xxxxxxxx\r\n"
                     "(C)[FTP]password\txxxxxxxx\r\n(C)[FTP]quote   PASS xxxxxxxx\r\n"
                     "(R)[FTP]230 Login successful, response p\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(engine.Display().Snapshot().status, "Login response");
}

TEST(WriteLog, TabAfterThePasswordWordKeepsTheValueOutOfTheCommandWord) {
  CScratchDir dir;
  std::string script = dir.Write("job.orx", "ftp.password\tq\r\n");
  CScriptEngine engine;
  ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
  ASSERT_EQ(engine.NextCommand(), GROUP_FTP);
  // The value is masked inside the command word itself, so a text that names the command cannot
  // show it. The mask is eight letters even for the one-letter "q", which keeps the length hidden
  // too.
  EXPECT_EQ(engine.m_command, "password\txxxxxxxx");
}

TEST(WriteLog, UnwritableLogIsSaidOnceAndTheRunGoesOn) {
  // A file-size limit fails the log's writes as a full disk would: at once (0), or part-way
  // through the second line, whose part must not stay in the log.
  struct SCase {
    rlim_t limit;
    const char* kept;
  } cases[] = {{0, ""}, {12, "(I)one\r\n"}};
  for (const SCase& c : cases) {
    CScratchDir dir;
    std::string script = dir.Write("job.orx", "");
    CScriptEngine engine;
    ASSERT_EQ(engine.OpenScript(script, engine.m_errorText), 1);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The signal's default action would end the process; ignored, it leaves the write to fail with
    // an error.
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, because a process may raise that again up to the hard limit.
    limited.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Standard error goes to a pipe, which the limit does not touch.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    // The results are kept and compared later, once standard error and the limit are restored.
    // With limit 12 the first line takes 8 bytes, so 4 of the second line's 17 fit; the log is
    // then cut back to 8.
    int first = engine.WriteLog("one\r\n", 4, true);
    int second = engine.WriteLog("two and more\r\n", 4, true);
    int third = engine.WriteLog("three\r\n", 4, true);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(pipeEnds[1]);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    std::string said;
    char buffer[512];
    // The read ends only when no write end is open: dup2 replaced the one at standard error and
    // close took the other.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
      said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    // A failed log still returns 1, so callers carry on as before.
    EXPECT_EQ(first + second + third, 3);
    // An exact comparison, so a second warning from a later call would fail it.
    EXPECT_EQ(said, "Warning: the log " + script +
                        ".log could not be written: The disk is full (File too large); the run "
                        "goes on without it\n");
    EXPECT_EQ(dir.Read("job.orx.log"), c.kept) << c.limit;
  }
}

TEST(ErrorTexts, Tables) {
  struct SCase {
    int code;
    const char* text;
  } files[] = {{0, "No error occurred"},
               {2, "The file could not be located"},
               {11, "SHARE.EXE was not loaded, or a shared region was locked"},
               {14, "The end of file was reached"},
               {15, "Unknown file error"},
               {-1, "Unknown file error"}},
    sockets[] = {{10022, "The socket is already bound to an address"},
                 {10060, "Attempt to connect timed out without establishing a connection"},
                 {10061, "The attempt to connect was forcefully rejected"},
                 {10066, "Unknown network error"},
                 {11004, "Valid name, no data record of requested type"},
                 {0, "Unknown network error"}};
  // Codes outside a table get its "unknown" text. 0 has an entry among the file errors but none
  // among the socket errors.
  for (const SCase& c : files) EXPECT_STREQ(CScriptEngine::FileErrorText(c.code), c.text);
  for (const SCase& c : sockets) EXPECT_STREQ(CScriptEngine::SocketErrorText(c.code), c.text);
}

TEST(ErrorTexts, CutAt1023) {
  CErrorText error;
  error.Format("%s", std::string(5000, 'x').c_str());
  // The longer text is cut without an error, here from 5000 characters to 1023.
  EXPECT_EQ(error.Text().size(), 1023u);
}

}  // namespace
