#include "engine/linelog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scriptengine.h"
#include "tests/unit/scratchdir.h"

namespace {

// Opens an empty script, whose log is then read back as job.orx.log. The current group supplies
// the [FTP] tag and level 2 goes with the (R) prefix in the expected lines.
struct CReplyFixture {
  CScratchDir dir;
  CScriptEngine engine;
  CLineLog log{2};
  CReplyFixture() {
    EXPECT_EQ(engine.OpenScript(dir.Write("job.orx", ""), engine.m_errorText), 1);
    engine.m_currentGroup = GROUP_FTP;
  }
  std::string Log() const { return dir.Read("job.orx.log"); }
};

TEST(LineLog, ReadsCutInsideASecretGiveWholeMaskedLines) {
  // The same bytes cut in three ways, so all three must give the same log.
  const std::vector<std::vector<std::string>> feeds = {
      {"230-your password was hun", "ter2x\r\n230 Lo", "gin ok\r\n"},
      {"230-your password was hunter2x\r\n230 Login ok\r\n"},
      {"2", "30-your password was h", "u", "nter2", "x\r", "\n230 Login ok", "\r\n"},
  };
  for (const auto& feed : feeds) {
    CReplyFixture f;
    f.engine.AddSecret("hunter2");
    for (const std::string& piece : feed) f.log.Add(f.engine, piece);
    // The mask is eight x's although the secret has seven characters; the ninth is the x that
    // follows it in the reply.
    EXPECT_EQ(f.Log(), "(R)[FTP]230-your password was xxxxxxxxx\r\n(R)[FTP]230 Login ok\r\n");
  }
}

TEST(LineLog, TextAfterTheLastLineEndIsWrittenAtTheFlush) {
  CReplyFixture f;
  f.log.Add(f.engine, "221 Bye\r\n421 gone");
  EXPECT_EQ(f.Log(), "(R)[FTP]221 Bye\r\n");
  f.log.Flush(f.engine);
  // The first flush emptied the held text, so this one must write nothing.
  f.log.Flush(f.engine);
  EXPECT_EQ(f.Log(), "(R)[FTP]221 Bye\r\n(R)[FTP]421 gone");
}

TEST(LineLog, AnOverlongLineIsWrittenInPiecesWithOnePrefixAndNoSecretShown) {
  CReplyFixture f;
  f.engine.AddSecret("hunter2");
  const std::string unit = "ab hunter2 ";
  std::string line = "250-";
  while (line.size() < 3 * CLineLog::kHeldLine) line += unit;
  // The unit is 11 bytes and 4093 is 372 times 11 plus 1, so each cut falls one byte further along
  // the unit and in time hits every position inside the secret.
  for (std::size_t at = 0; at < line.size(); at += 4093) f.log.Add(f.engine, line.substr(at, 4093));
  f.log.Add(f.engine, "\r\n250 ok\r\n");
  std::string log = f.Log();
  EXPECT_EQ(log.find("hunter"), std::string::npos);
  // The tail of the secret is searched for as well, since a piece cut inside it would leave "ter2"
  // unmasked.
  EXPECT_EQ(log.find("ter2"), std::string::npos);
  EXPECT_EQ(log.rfind("(R)[FTP]250-ab xxxxxxxx ab", 0), 0u);
  // The next prefix after the one at the start must belong to the last line, so the pieces of the
  // long line carry none of their own.
  EXPECT_EQ(log.find("(R)", 1), log.size() - std::string("(R)[FTP]250 ok\r\n").size());
}

// Two secrets overlapping, the second one going on past where a piece ends; the first fills
// most of the line, so a cut can only fall inside its runs.
TEST(LineLog, ASecretBeginningInOnePieceAndEndingInTheNextStaysMasked) {
  for (std::size_t pad : {0u, 1u, 5u, 9u}) {
    CReplyFixture f;
    f.engine.AddSecret("abcdefgh");
    f.engine.AddSecret("ghijklmnop");
    std::string head = "250-" + std::string(pad, '.');
    while (head.size() <= CLineLog::kHeldLine) head += "abcdefgh";
    f.log.Add(f.engine, head);
    f.log.Add(f.engine, "ijklmnop tail\r\n");
    std::string log = f.Log();
    for (const char* part : {"abcd", "efgh", "ijkl", "mnop"}) {
      EXPECT_EQ(log.find(part), std::string::npos) << pad << " " << part;
    }
    EXPECT_NE(log.find(" tail\r\n"), std::string::npos);
    EXPECT_EQ(log.find("(R)", 1), std::string::npos);
  }
}

// A short secret is masked only where the argument it was put into is repeated: a repeat that
// a piece's end cuts is held back whole for the next piece.
TEST(LineLog, ARepeatedArgumentCutAtAPiecesEndShowsNoPartOfItsSecret) {
  CReplyFixture f;
  // As a token's value put into the line: "abc" at 19.
  f.engine.AddSecret("abc");
  f.engine.QueueFront("ftp.quote SITE key=abc now", std::string::npos, {{19, 3}});
  ASSERT_EQ(f.engine.NextCommand(), GROUP_FTP);
  ASSERT_EQ(f.engine.m_argument, "SITE key=abc now");
  f.log.Add(f.engine, "500-" + std::string(CLineLog::kHeldLine, '.') + "SITE key=ab");
  f.log.Add(f.engine, "c now\r\n");
  std::string written = f.Log();
  EXPECT_NE(written.find(".SITE key=xxxxxxxx now\r\n"), std::string::npos)
      << written.substr(written.size() - 200);
  EXPECT_EQ(written.find("key=a"), std::string::npos);
}

TEST(LineLog, FilteredLevelWritesNothingOfAnyPiece) {
  CReplyFixture f;
  f.engine.SetLogLevel(1);
  // This read exceeds kHeldLine, so the filter has to hold for an early piece as well as for the
  // line's end that follows.
  f.log.Add(f.engine, std::string(CLineLog::kHeldLine + 10, 'a'));
  f.log.Add(f.engine, "b\r\n");
  EXPECT_EQ(f.Log(), "");
}

}  // namespace
