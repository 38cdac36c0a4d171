// The URL parser: host and path are the URL's own text after "//" and split again the same way
// when put back together; the directory is the path up to its last "/"; a scheme is the URL's
// own head in lower case.
#include <cctype>
#include <string>

#include "groups/http/httpurl.h"
#include "platform/nocase.h"
#include "tests/fuzz/fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  SUrlParts parts = ParseUrl(url);
  FUZZ_CHECK(parts.host.find('/') == std::string::npos);
  FUZZ_CHECK(url.size() >= parts.host.size() + parts.path.size());
  FUZZ_CHECK(url.compare(url.size() - parts.path.size(), parts.path.size(), parts.path) == 0);
  FUZZ_CHECK(url.compare(url.size() - parts.path.size() - parts.host.size(), parts.host.size(),
                         parts.host) == 0);
  FUZZ_CHECK(parts.path.empty() || parts.path[0] == '/');
  FUZZ_CHECK(parts.path.compare(0, parts.directory.size(), parts.directory) == 0);
  FUZZ_CHECK(parts.directory.empty() ? parts.path.empty() : parts.directory.back() == '/');
  FUZZ_CHECK(parts.path.find('/', parts.directory.size()) == std::string::npos);

  if (!parts.host.empty()) {
    SUrlParts again = ParseUrl("http://" + parts.host + parts.path);
    FUZZ_CHECK(again.host == parts.host && again.path == parts.path);
  }

  std::string scheme = UrlScheme(url);
  if (!scheme.empty()) {
    FUZZ_CHECK(url.size() > scheme.size() && url[scheme.size()] == ':');
    FUZZ_CHECK(EqualsNoCase(url.substr(0, scheme.size()), scheme));
    for (char c : scheme) FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
  }
  return 0;
}
