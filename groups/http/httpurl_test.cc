#include "groups/http/httpurl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/unit/scratchdir.h"

namespace {

TEST(HttpUrl, ParseUrlSplitsHostPortPathAndDirectory) {
  struct SCase {
    const char* url;
    const char* host;
    int port;  // -1: a port was written but names none
    const char* path;
    const char* directory;
  } cases[] = {
      {"http://www.example.org/dir/page.html", "www.example.org", 0, "/dir/page.html", "/dir/"},
      {"http://h/a/b/?q=/x#f", "h", 0, "/a/b/?q=/x", "/a/b/"},  // query kept, fragment never
      {"http://h/pic.png#v2", "h", 0, "/pic.png", "/"},
      {"http://h#top", "h", 0, "", ""},
      {"http://h?x=1", "h", 0, "/?x=1", "/"},
      {"http://h", "h", 0, "", ""},
      {"http://h/", "h", 0, "/", "/"},
      {"h.example/x.gif", "h.example", 0, "/x.gif", "/"},  // a bare host
      {"127.0.0.1:8080/x", "127.0.0.1", 8080, "/x", "/"},
      {"HTTP://Host:81/a", "Host", 81, "/a", "/"},
      {"http://h:/a", "h", 0, "/a", "/"},  // an empty port is the default one
      {"http://h:65535/", "h", 65535, "/", "/"},
      {"http://h:65536/", "", -1, "/", "/"},
      {"http://h:0/", "", -1, "/", "/"},
      {"http://h:8x/", "", -1, "/", "/"},
      // The host ends at the first "/" after "scheme://", never at a later "//".
      {"127.0.0.1/a//127.0.0.2", "127.0.0.1", 0, "/a//127.0.0.2", "/a//"},
      {"http://127.0.0.1/a//127.0.0.2/x", "127.0.0.1", 0, "/a//127.0.0.2/x", "/a//127.0.0.2/"},
      {"//h:82/x", "h", 82, "/x", "/"},
      {"http://[::1]:8080/x", "::1", 8080, "/x", "/"},
      {"http://[::1]/x", "::1", 0, "/x", "/"},
      {"http://[::1/x", "", -1, "/x", "/"},
      {"http://a b/x", "", -1, "/x", "/"},  // the host goes into the request: nothing odd in it
      {"http://a\rHost:b/x", "", -1, "/x", "/"},
      {"http://a\x01b/x", "", -1, "/x", "/"},
      {"http://a|b/x", "", -1, "/x", "/"},
      {"http://", "", 0, "", ""},
      {"", "", 0, "", ""},
  };
  for (const SCase& c : cases) {
    SUrlParts parts = ParseUrl(c.url);
    if (c.port >= 0) {  // a refused URL names no host
      EXPECT_EQ(parts.host, c.host) << c.url;
    }
    EXPECT_EQ(c.port < 0 ? -1 : parts.port, c.port) << c.url;
    EXPECT_EQ(parts.badPort, c.port < 0) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
    EXPECT_EQ(parts.directory, c.directory) << c.url;
  }
}

TEST(HttpUrl, LinksResolveAgainstTheirPageAndNeverLeaveIt) {
  struct SCase {
    const char* page;
    const char* link;
    const char* url;
  } cases[] = {
      {"http://h/a/b/c/page.html", "../x.gif", "http://h/a/b/x.gif"},
      {"http://h/a/b/c/page.html", "../../x.gif", "http://h/a/x.gif"},
      {"http://h/a/b/c/page.html", "./x.gif", "http://h/a/b/c/x.gif"},
      {"http://h/a/b/c/page.html", "y.gif", "http://h/a/b/c/y.gif"},
      {"http://h/a/b/c/page.html", "sub/./../z.gif", "http://h/a/b/c/z.gif"},
      {"http://h/a/b/c/page.html", "/img/x.gif", "http://h/img/x.gif"},
      {"http://h/a/b/c/page.html", "/../../x.gif", "http://h/x.gif"},  // never above the root
      {"http://h/a/page.html", "../../../../x.gif", "http://h/x.gif"},
      {"http://h/a/b/c/page.html", "..", "http://h/a/b/"},
      {"http://h/a/b/c/page.html", "?q=1", "http://h/a/b/c/page.html?q=1"},
      {"http://h/a/b/c/page.html", "x.php?u=../../y", "http://h/a/b/c/x.php?u=../../y"},
      // Only a whole ".." segment climbs; no relative link changes the host or port.
      {"http://127.0.0.1/page.html", "..1/x.gif", "http://127.0.0.1/..1/x.gif"},
      {"http://h/d/page.html", "..y.gif", "http://h/d/..y.gif"},
      {"http://h/d/page.html", "....", "http://h/d/...."},
      {"http://h/d/page.html", ".hidden", "http://h/d/.hidden"},
      {"http://h:8080/d/", "x.gif", "http://h:8080/d/x.gif"},
      {"http://h:8080/d/", "/x.gif", "http://h:8080/x.gif"},
      {"127.0.0.1:81", "x.gif", "http://127.0.0.1:81/x.gif"},  // no path: the root
      {"h/a/b.html", "x.gif#frag", "http://h/a/x.gif"},
      // Absolute links stand as they are; fragment-only and empty links name nothing.
      {"http://h/a/", "HTTP://other:82/z.gif", "HTTP://other:82/z.gif"},
      {"http://h/a/", "//other/z.gif", "http://other/z.gif"},
      {"http://h/a/", "mailto:x@y", "mailto:x@y"},
      {"http://h/a/", "#top", ""},
      {"http://h/a/", "", ""},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(ResolveLink(ParseUrl(c.page), c.link), c.url) << c.page << " + " << c.link;
}

TEST(HttpUrl, TargetsArePercentEncodedKeepingEscapes) {
  struct SCase {
    const char* path;
    const char* target;
  } cases[] = {
      {"/a b.txt", "/a%20b.txt"},
      {"/a%20b.txt", "/a%20b.txt"},        // an escape stays as it is
      {"/100%.txt", "/100%25.txt"},        // a "%" that starts no escape is escaped
      {"/x%4", "/x%254"},
      {"/\xc3\xa9t\xc3\xa9", "/%C3%A9t%C3%A9"},
      {"/a\tb\x7f", "/a%09b%7F"},
      {"/q?x=1&y=a+b;c=(d)@e:f~g", "/q?x=1&y=a+b;c=(d)@e:f~g"},
      {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const SCase& c : cases) EXPECT_EQ(EncodeTarget(c.path), c.target) << c.path;
}

TEST(HttpUrl, CharacterReferencesAreDecodedBrokenOnesKept) {
  struct SCase {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"a.php?x=1&amp;y=2&#38;z=3&#x26;w=4", "a.php?x=1&y=2&z=3&w=4"},
      {"&quot;q&quot; &lt;&gt; &apos;&#233;&#xE9;", "\"q\" <> '\xc3\xa9\xc3\xa9"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      {"&amp &#; &#xZZ; &#0; &#1114112; &#xD800; &bogus; &QUOT;",
       "&amp &#; &#xZZ; &#0; &#1114112; &#xD800; &bogus; &QUOT;"},
      {"&amp;amp;", "&amp;"},  // decoded once
  };
  for (const SCase& c : cases) EXPECT_EQ(DecodeCharacterReferences(c.value), c.decoded) << c.value;
}

TEST(HttpUrl, HostHeaderCarriesThePortUnless80) {
  EXPECT_EQ(HostHeader("h", 80), "h");
  EXPECT_EQ(HostHeader("h", 8080), "h:8080");
  EXPECT_EQ(HostHeader("127.0.0.1", 443), "127.0.0.1:443");
  EXPECT_EQ(HostHeader("::1", 8080), "[::1]:8080");
  EXPECT_EQ(HostHeader("h", 443, 443), "h");  // https's own port
  EXPECT_EQ(HostHeader("h", 80, 443), "h:80");
}

TEST(HttpUrl, RedirectsNeverLeaveEncryption) {
  EXPECT_TRUE(RedirectAllowed("http", "http"));
  EXPECT_TRUE(RedirectAllowed("", "http"));
  EXPECT_FALSE(RedirectAllowed("https", "http"));
  EXPECT_FALSE(RedirectAllowed("http", "ftp"));
  EXPECT_EQ(RedirectAllowed("http", "https"), IsFetchedScheme("https"));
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
      {"host:8080?q", ""},           {"host:8080#f", ""},
      {"../x.gif", ""},              {"x.gif", ""},                 {"", ""},
  };
  for (const SCase& c : cases) EXPECT_EQ(UrlScheme(c.url), c.scheme) << c.url;
}

TEST(HttpUrl, RequestBlocksOfBothVersions) {
  const std::string rest =
      "\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
      "Accept-Encoding: gzip, deflate\r\nUser-Agent: Orvex v0.9g\r\nHost: h:81\r\n\r\n";
  EXPECT_EQ(RequestBlock("GET /a.txt", "h:81", true), "GET /a.txt HTTP/1.0" + rest);
  EXPECT_EQ(RequestBlock("GET /a.txt", "h:81"), "GET /a.txt HTTP/1.1" + rest);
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

TEST(HttpUrl, LocalFileNameRemembersAFolder) {
  CScratchDir dir;
  std::string file = dir.Write("existing.bin", "x");
  struct SCase {
    std::string localPath;
    bool knownBefore;
    std::string name;
    bool knownAfter;
  } cases[] = {
      {dir.Path(), false, dir.File("pic.gif"), true},
      {file, false, file, false},
      {dir.File("missing"), false, dir.File("missing"), false},
      // Taken as said, not asked: the caller asks again when the file cannot be made.
      {file, true, file + "/pic.gif", true},
  };
  for (const SCase& c : cases) {
    std::string name;
    bool known = c.knownBefore;
    EXPECT_TRUE(LocalFileName(c.localPath, "/a/pic.gif", name, &known)) << c.localPath;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(known, c.knownAfter) << c.localPath;
  }
}

}  // namespace
