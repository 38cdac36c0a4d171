/*
 * Checks the URL functions with tables of inputs and exact expected texts. They need no server;
 * only the choice of the local file touches the disk, through a scratch directory. Each failure
 * message carries the input, so the failing row can be found.
 */
#include "groups/http/httpurl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/unit/scratchdir.h"

namespace {

TEST(HttpUrl, ParseUrlSplitsHostPathAndDirectory) {
  struct SCase {
    const char* url;
    const char* host;
    const char* path;
    const char* directory;
  } cases[] = {
      {"http://www.example.org/dir/page.html", "www.example.org", "/dir/page.html", "/dir/"},
      {"http://h/a/b/?q=/x#f", "h", "/a/b/?q=/x#f", "/a/b/?q=/"},  // query kept, as it stands
      {"http://h", "h", "", ""},
      {"http://h/", "h", "/", "/"},
      {"h.example/x.gif", "h.example", "/x.gif", "/"},  // a bare host
      {"127.0.0.1:8080/x", "127.0.0.1:8080", "/x", "/"},  // the port stays in the host
      {"HTTP://Host:81/a", "Host:81", "/a", "/"},
      {"http://", "http:", "//", "//"},  // "//" ends the URL: the host starts at the first character
      {"", "", "", ""},
  };
  // The three parts are checked separately, since host and path together must give back the URL
  // after its "//", while the directory is a prefix of the path.
  for (const SCase& c : cases) {
    SUrlParts parts = ParseUrl(c.url);
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
    EXPECT_EQ(parts.directory, c.directory) << c.url;
  }
}

TEST(HttpUrl, SchemeOfUrlAndBareHosts) {
  struct SCase {
    const char* url;
    const char* scheme;
  } cases[] = {
      {"http://h/x", "http"},        {"HtTp://h/x", "http"},       {"https://h/x", "https"},
      {"ftp://h/x", "ftp"},          {"mailto:a@b.example", "mailto"},
      {"javascript:go()", "javascript"},
      {"h/x", ""},                   {"h", ""},                     {"host:8080", ""},
      {"host:8080/x", ""},           {"127.0.0.1:81/x", ""},        {"/x", ""},
      {"../x.gif", ""},              {"x.gif", ""},                 {"", ""},
  };
  // A colon followed by digits up to the end or a "/" marks a port, so "host:8080" has no scheme,
  // while "javascript:go()" has one.
  for (const SCase& c : cases) EXPECT_EQ(UrlScheme(c.url), c.scheme) << c.url;
}

TEST(HttpUrl, RequestBlockIsExactlyTheHttp10Block) {
  // Compared as a whole, so a changed header, order or line end shows up here, as does a changed
  // banner.
  EXPECT_EQ(RequestBlock("GET /a.txt", "h:81"),
            "GET /a.txt HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
            "Accept-Encoding: gzip, deflate\r\nUser-Agent: Orvex v0.9g\r\nHost: h:81\r\n\r\n");
}

TEST(HttpUrl, LocalFileNameChoice) {
  CScratchDir dir;
  // Must exist as a regular file before the table runs; "new.htm" is deliberately never created,
  // and both are used as the target itself.
  std::string file = dir.Write("existing.bin", "x");
  struct SCase {
    std::string localPath, urlPath, name;
    bool usable;
  } cases[] = {
      {dir.Path(), "/a/", dir.File("default.htm"), true},
      {dir.Path(), "", dir.File("default.htm"), true},
      {dir.Path(), "/a/pic.gif", dir.File("pic.gif"), true},
      {dir.Path() + "/", "/a/pic.gif", dir.File("pic.gif"), true},
      {dir.Path(), "/cgi?x=1", dir.File("cgi?x=1"), true},
      {dir.File("new.htm"), "/a/pic.gif", dir.File("new.htm"), true},
      {file, "/a/pic.gif", file, true},
      {dir.Path(), "/a/..", dir.File(".."), false},
      {dir.Path(), "/a/.", dir.File("."), false},
  };
  for (const SCase& c : cases) {
    std::string name;
    EXPECT_EQ(LocalFileName(c.localPath, c.urlPath, name), c.usable) << c.urlPath;
    // Checked for the refused rows too, because the name is filled in even when the result is
    // false.
    EXPECT_EQ(name, c.name) << c.urlPath;
  }
}

}  // namespace
