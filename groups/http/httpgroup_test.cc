// The http handler's commands and the lines its link harvest queues, checked without a server.
#include "groups/http/httpgroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/scriptengine.h"
#include "platform/currentdir.h"
#include "tests/unit/fakedialog.h"
#include "tests/unit/scratchdir.h"

namespace {

using Lines = std::vector<std::string>;

// Each test gets a fresh handler wired to a real engine and a fake dialog, with localpath already
// set to a scratch folder. Members are destroyed in reverse order, so m_http and m_completions
// must stay below the engine and dialog they point to.
class HttpGroup : public ::testing::Test {
 protected:
  HttpGroup() {
    m_http.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
    Run("localpath", m_local.Path());
  }
  int Run(const std::string& command, const std::string& argument = "") {
    // The handler writes into the engine's error text, so a refusal left over from an earlier
    // command would spoil the cases that expect no message.
    m_engine.m_errorText.Clear();
    return m_http.Dispatch(command, argument, m_completions.Issue(&m_http));
  }
  Lines Pending() { return m_engine.Pending().Lines(); }

  CScratchDir m_local;
  CFakeDialog m_dialog;
  CScriptEngine m_engine;
  CHttpGroup m_http;
  CCompletionSource m_completions{[this](int step) { m_dialog.PostStep(step); },
                                  &m_engine.m_errorText};
};

TEST_F(HttpGroup, CommandsAcceptedOrRefusedAtOnce) {
  // The fixture's own localpath command has already posted a step, which must not count below.
  m_dialog.m_steps.clear();
  struct SCase {
    const char* command;
    const char* argument;
    int result;
    const char* error;
  } cases[] = {
      {"remoteport", "8080", 1, ""},
      {"REMOTEPORT", "81abc", 1, ""},  // leading digits count
      {"remoteport", "abc", 0, "Invalid remote port: abc"},
      {"remoteport", "", 0, "Invalid remote port: "},
      {"remoteport", "0", 0, "Invalid remote port: 0"},
      {"remoteport", "65536", 0, "Invalid remote port: 65536"},
      {"remoteport", "99999999999999999999", 0, "Invalid remote port: 99999999999999999999"},
      {"proxyport", "3128", 1, ""},
      {"proxyport", "x", 0, "Invalid remote proxy port: x"},
      {"setting", "GetCannotFail", 1, ""},
      {"setting", "getcanfail", 1, ""},
      {"setting", "passive", 1, ""},
      {"setting", "port", 1, ""},
      {"setting", "bogus", 0, "Invalid HTTP setting: bogus"},
      {"setting", "http10", 1, ""},
      {"setting", "HTTP11", 1, ""},
      {"setting", "maxredirects=0", 1, ""},
      {"setting", "MaxRedirects=25", 1, ""},
      {"setting", "maxredirects=", 0, "Invalid HTTP setting: maxredirects="},
      {"setting", "maxredirects=-1", 0, "Invalid HTTP setting: maxredirects=-1"},
      {"setting", "maxredirects=99999", 0, "Invalid HTTP setting: maxredirects=99999"},
      {"pattern", "*.gif,*.png", 1, ""},
      {"notpattern", "", 1, ""},
      {"proxy", "", 1, ""},
      {"fetch", "x", 0, "Invalid HTTP command: fetch"},
      {"send", "GET /", 0, ""},  // no connection waits for a request
      {"get", "", 0, ""},        // no host: nothing starts, and nothing is said
      {"get", "http:///x", 0, ""},
      {"get", "https://127.0.0.1:0/x", 0, "Invalid host or port in the URL https://127.0.0.1:0/x"},
      {"mget", "FTP://127.0.0.1/x", 0,
       "Unsupported URL scheme ftp (only http and https are fetched): FTP://127.0.0.1/x"},
      {"get", "mailto:someone@127.0.0.1", 0,
       "Unsupported URL scheme mailto (only http and https are fetched): mailto:someone@127.0.0.1"},
      {"get", "http://127.0.0.1:99999/x", 0, "Invalid host or port in the URL http://127.0.0.1:99999/x"},
      {"get", "127.0.0.1:8x/x", 0, "Invalid host or port in the URL 127.0.0.1:8x/x"},
  };
  // The rows share one handler, so their order matters: a setting stays in force for later rows
  // and for the checks after the loop.
  for (const SCase& c : cases) {
    EXPECT_EQ(Run(c.command, c.argument), c.result) << c.command << " " << c.argument;
    EXPECT_EQ(m_engine.m_errorText.Text(), c.error) << c.command << " " << c.argument;
  }
  // Every accepted setting posted its step; the refused ones left that to the controller.
  std::size_t accepted = 0;
  // Results are 1 or 0, so their sum is the number of accepted rows.
  for (const SCase& c : cases) accepted += c.result;
  EXPECT_EQ(m_dialog.m_steps, std::vector<int>(accepted, STEP_NEXT));
  EXPECT_EQ(Run("pattern", std::string(128, 'p')), 0);
  // The longest target the pending send line can carry, and one more, with and without a proxy.
  const std::string head = "http://127.0.0.1";
  // Without a proxy only the path counts: the slash and 2032 letters make 2033 characters, which
  // just fits, and one letter more is refused.
  EXPECT_EQ(Run("get", head + "/" + std::string(2032, 'a')), 1);
  EXPECT_EQ(Run("get", head + "/" + std::string(2033, 'a')), 0);
  // Searching back from position 0 tests for a prefix, which spares the test from spelling out the
  // long URL at the end of the message.
  EXPECT_EQ(m_engine.m_errorText.Text().rfind(
                "URL longer than a request line takes (2033 characters): http://", 0),
            0u);
  ASSERT_EQ(Run("proxy", "127.0.0.1"), 1);
  ASSERT_EQ(Run("remoteport", "80"), 1);  // else the proxy's URL carries ":8080"
  // Through a proxy the whole URL is the target. The head has 16 characters, so 16 + 1 + 2016
  // gives exactly 2033.
  EXPECT_EQ(Run("get", head + "/" + std::string(2033 - head.size() - 1, 'a')), 1);
  // The argument is only 2027 characters long, but the scheme it lacks counts too: 7 + 10 + 2017
  // makes 2034, one too many.
  EXPECT_EQ(Run("get", "127.0.0.1/" + std::string(2033 - head.size(), 'a')), 0);
}

TEST_F(HttpGroup, HarvestedLinksBecomeLiteralGetLines) {
  // The mget only sets the base URL here. Its fragment is no part of that base, and links resolve
  // against the folder /a/b/c/.
  ASSERT_EQ(Run("mget", "http://127.0.0.1:8080/a/b/c/page.html#part"), 1);
  EXPECT_EQ(m_http.Host(), "127.0.0.1");
  EXPECT_EQ(m_http.Port(), 8080);
  // Handing the page over directly takes the place of EndOfResponse, which passes on the collected
  // body once a transfer is complete.
  m_http.ScanPage(
      "<img src=\"../x.gif\"><img src=\"../../x.gif\">\r\n"
      "<img src=\"/img/x.gif\"><a href=\"y.gif\">\n"
      "<a href=\"http://other.example/z.gif\"><a href=\"%1%.gif\">\n"
      "<a href=\"ftp://127.0.0.1/s.gif\"><a href=\"mailto:x@y\"><a href=\"sub/\">\n"
      "<a href=\"https://127.0.0.1/t.gif\">"
      "<a href=\"#top\"><a href=\"..1/w.gif\"><a href=\"q.php?a=1&amp;b=2\">\n"
      "<a href=\"a b.gif#f\"><a href=\"..\"><a href=\"y.gif\">");
  // Lines keep the page's order. "..1" is an ordinary folder name and not a step upwards, "%1%"
  // passes through untouched, "&amp;" is decoded, and the blank in "a b.gif" stays while its
  // fragment goes.
  EXPECT_EQ(Pending(), (Lines{
                           "http.get http://127.0.0.1:8080/a/b/x.gif",
                           "http.get http://127.0.0.1:8080/a/x.gif",
                           "http.get http://127.0.0.1:8080/img/x.gif",
                           "http.get http://127.0.0.1:8080/a/b/c/y.gif",
                           "http.get http://other.example/z.gif",
                           "http.get http://127.0.0.1:8080/a/b/c/%1%.gif",
                           "http.get https://127.0.0.1/t.gif",
                           "http.get http://127.0.0.1:8080/a/b/c/..1/w.gif",
                           "http.get http://127.0.0.1:8080/a/b/c/q.php?a=1&b=2",
                           "http.get http://127.0.0.1:8080/a/b/c/a b.gif",
                           "http.get http://127.0.0.1:8080/a/b/c/y.gif",  // twice on the page
                       }));
  // The page holds 16 links. Five are passed over: the ftp and mailto schemes, "#top", which
  // points into the page, and "sub/" and "..", which name no file.
  EXPECT_EQ(m_http.LinkCount(), 11);
}

TEST_F(HttpGroup, LinkBatchMakesEachLineWhenItsTurnComes) {
  ASSERT_EQ(Run("mget", "http://127.0.0.1/d/"), 1);
  std::string page;
  // Each link has 6 to 10 bytes of its own and 12 of markup and newline around it, so the links
  // fill less than half the page and Seal compacts it. The lines taken below therefore also check
  // the moved offsets.
  for (int i = 0; i < 20000; ++i) page += "<a href=\"f" + std::to_string(i) + ".txt\">\n";
  m_http.ScanPage(page);
  // One pending node stands for every link; each line is made as it is taken.
  EXPECT_EQ(m_engine.Pending().Size(), 1u);
  SPendingLine line;
  ASSERT_TRUE(m_engine.Pending().TakeFirst(line));
  EXPECT_EQ(line.text, "http.get http://127.0.0.1/d/f0.txt");
  ASSERT_TRUE(m_engine.Pending().TakeFirst(line));
  EXPECT_EQ(line.text, "http.get http://127.0.0.1/d/f1.txt");
  // The count is fixed when the page is scanned, so taking lines does not lower it.
  EXPECT_EQ(m_http.LinkCount(), 20000);
  // A page whose links are a small part of it keeps only those.
  ASSERT_EQ(Run("mget", "http://127.0.0.1/e/"), 1);
  // The link's 11 bytes are all that Seal keeps of 200024. They are kept undecoded, and "&amp;"
  // becomes "&" only when the line is made.
  m_http.ScanPage(std::string(100000, ' ') + "\n<a href=\"x&amp;y.txt\">\n" +
                  std::string(100000, ' '));
  std::vector<std::string> lines = m_engine.Pending().Lines();
  // A new batch goes to the end of the pending list, so its single line is the last one, whatever
  // still waits before it.
  EXPECT_EQ(lines.back(), "http.get http://127.0.0.1/e/x&y.txt");
}

TEST_F(HttpGroup, LocalPathIsAPathLikeAnyOtherAndMgetMakesItsFolder) {
  ASSERT_EQ(Run("localpath", "in"), 1);
  EXPECT_EQ(m_http.LocalPath(), "in");
  // An empty argument is accepted and stands for the current directory.
  ASSERT_EQ(Run("localpath", ""), 1);
  EXPECT_EQ(m_http.LocalPath(), CurrentDirectory());
  // An mget makes a missing folder with its parents before it connects.
  const std::string folder = m_local.File("new/deeper");
  ASSERT_EQ(Run("localpath", folder), 1);
  EXPECT_EQ(Run("mget", "http://127.0.0.1/d/"), 1);
  // The folder is looked for right after the command returns, with no transfer finished, since it
  // has to exist by then.
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Onto an existing file it fails at once and leaves the file alone.
  const std::string file = m_local.Write("plain.txt", "kept");
  ASSERT_EQ(Run("localpath", file), 1);
  EXPECT_EQ(Run("mgetc", "http://127.0.0.1/d/"), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(),
            "The local path " + file + " is a file, not a folder: an mget saves each file in a "
            "folder");
  EXPECT_EQ(m_local.Read("plain.txt"), "kept");
}

TEST_F(HttpGroup, PatternListsAndExistingFilesNarrowTheHarvest) {
  // AcceptLink looks for existing files while the page is scanned, so this one must be there
  // before ScanPage runs.
  m_local.Write("have.png", "x");
  ASSERT_EQ(Run("pattern", "*.gif,*.png"), 1);
  ASSERT_EQ(Run("notpattern", "skip*"), 1);
  // Only mgetc passes over files that exist already; a plain mget would queue have.png as well.
  ASSERT_EQ(Run("mgetc", "http://127.0.0.1"), 1);  // no path: links start at the root
  m_http.ScanPage("<img src=\"a.gif\"><img src=\"b.jpg\"><img src=\"have.png\">\n"
                  "<img src=\"new.png\"><img src=\"skip.gif\"><img src=\"/d/C.GIF\">");
  // b.jpg matches no pattern, have.png exists, and skip.gif matches "*.gif" but is ruled out by
  // the notpattern. C.GIF passes because case is ignored and only the file name is compared, not
  // its folder.
  EXPECT_EQ(Pending(), (Lines{"http.get http://127.0.0.1/a.gif", "http.get http://127.0.0.1/new.png",
                              "http.get http://127.0.0.1/d/C.GIF"}));
}

}  // namespace
