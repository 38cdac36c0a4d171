/*
 * Runs the pure rule for secrets on single lines, with no engine and no log. Shown() turns a found
 * position into a masked line, so a table row checks both where the value begins and, through
 * FindLineSecretOfLine, what it is. The token tests first mark tokens from a password value, then
 * pass the same set back in, since a prompt line is secret only through it.
 */
#include "engine/linesecret.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/limits.h"

namespace {

// The line with its secret value replaced, as its log line shows it.
std::string Shown(std::string_view line, const SSecretTokens* tokens = nullptr) {
  SLineSecret found = FindLineSecretOfLine(line, tokens);
  // Everything from `at` on is dropped, trailing blanks and CR included, while `secret` comes back
  // trimmed.
  return found.Found() ? std::string(line.substr(0, found.at)) + "*" : std::string(line);
}

TEST(LineSecret, PasswordLinesHoweverSpelled) {
  struct SCase {
    const char* line;
    const char* shown;
    const char* secret;
  } cases[] = {
      {"ftp.password hunter2", "ftp.password *", "hunter2"},
      {"FTP.Password hunter2  ", "FTP.Password *", "hunter2"},
      {"ftp.password\thunter2", "ftp.password\t*", "hunter2"},
      {"ftp.password    two words", "ftp.password    *", "two words"},
      {"ftp.password hunter2\r", "ftp.password *", "hunter2"},
      {"dun.password dial-secret", "dun.password *", "dial-secret"},
      {"ftp.quote PASS hunter2", "ftp.quote PASS *", "hunter2"},
      {"ftp.quote   pass\thunter2", "ftp.quote   pass\t*", "hunter2"},
      {"ftp.quote\tACCT acct-1", "ftp.quote\tACCT *", "acct-1"},
      {"smtp.setting password=hunter2", "smtp.setting password=*", "hunter2"},
      {"SMTP.Setting  PASSWORD=  hunter2 ", "SMTP.Setting  PASSWORD=  *", "hunter2"},
      // Not password lines.
      {"smtp.setting password =hunter2", "smtp.setting password =hunter2", ""},
      {"smtp.setting username=hunter2", "smtp.setting username=hunter2", ""},
      {"smtp.password hunter2", "smtp.password hunter2", ""},
      {"ftp.password", "ftp.password", ""},
      {"ftp.password   ", "ftp.password   ", ""},
      {"sys.password hunter2", "sys.password hunter2", ""},
      {"ftp.passwords hunter2", "ftp.passwords hunter2", ""},
      {"ftp.quote PASSWORD x", "ftp.quote PASSWORD x", ""},
      {"ftp.quote NOOP PASS x", "ftp.quote NOOP PASS x", ""},
      {"dun.quote PASS x", "dun.quote PASS x", ""},
      {"prompt.cl1 value", "prompt.cl1 value", ""},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(Shown(c.line), c.shown) << c.line;
    EXPECT_EQ(FindLineSecretOfLine(c.line).secret, c.secret) << c.line;
  }
}

TEST(LineSecret, ValuesOfSecretTokens) {
  SSecretTokens tokens;
  EXPECT_FALSE(MarkSecretTokens("plain", tokens));
  // Tokens count from 1 and the arrays from 0: %2% sets cl[1], %PROMPT3% sets prompt[2].
  EXPECT_TRUE(MarkSecretTokens("%2%-%PROMPT3%", tokens));
  EXPECT_TRUE(tokens.cl[1]);
  EXPECT_FALSE(tokens.cl[0]);
  EXPECT_TRUE(tokens.prompt[2]);
  EXPECT_EQ(Shown("prompt.cl2 v", &tokens), "prompt.cl2 *");
  EXPECT_EQ(Shown("prompt.cl1 v", &tokens), "prompt.cl1 v");
  EXPECT_EQ(Shown("prompt.default3 v", &tokens), "prompt.default3 *");
  // This line holds the question, not the answer, so it stays readable although token 3 is marked.
  EXPECT_EQ(Shown("prompt.prompt3 question", &tokens), "prompt.prompt3 question");
}

TEST(LineSecret, QuotedSecret) {
  EXPECT_EQ(QuotedSecretAt("PASS x"), 5u);
  // Two blanks, four letters, a tab and a blank: the value begins at 8.
  EXPECT_EQ(QuotedSecretAt("  acct\t x"), 8u);
  // With no argument the result is the text's length, not npos.
  EXPECT_EQ(QuotedSecretAt("PASS"), 4u);
  EXPECT_EQ(QuotedSecretAt("PASSx"), std::string_view::npos);
  EXPECT_EQ(QuotedSecretAt("USER x"), std::string_view::npos);
}

}  // namespace
