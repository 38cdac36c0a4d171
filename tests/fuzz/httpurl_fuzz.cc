// The URL parser and its neighbours. A parsed URL puts back together (origin and path, an IPv6
// host in brackets) into a URL that parses to the same scheme, host, port and path; the path
// starts with "/" and its directory is its head up to a "/"; the request target made of a path
// holds no byte a request line cannot carry and decodes to what the path decodes to; dot
// segments never survive their removal.
#include <cctype>
#include <string>

#include "groups/http/httpurl.h"
#include "platform/nocase.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

// Percent-decoding that leaves a "%" starting no escape as it stands.
std::string Decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  SUrlParts parts = ParseUrl(url);
  FUZZ_CHECK(parts.host.find_first_of("/?#") == std::string::npos);
  FUZZ_CHECK(parts.path.empty() || parts.path[0] == '/');
  FUZZ_CHECK(parts.path.find('#') == std::string::npos);
  FUZZ_CHECK(parts.path.compare(0, parts.directory.size(), parts.directory) == 0);
  FUZZ_CHECK(parts.directory.empty() || parts.directory.back() == '/');
  FUZZ_CHECK(parts.directory.find('?') == std::string::npos);
  for (char c : parts.scheme) FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
  if (!parts.scheme.empty()) FUZZ_CHECK(EqualsNoCase(url.substr(0, parts.scheme.size()), parts.scheme));

  if (!parts.badPort && !parts.host.empty() && IsFetchedScheme(parts.scheme)) {
    std::string again = UrlOrigin(parts) + parts.path;
    SUrlParts reparsed = ParseUrl(again);
    FUZZ_CHECK(reparsed.scheme == (parts.scheme.empty() ? "http" : parts.scheme));
    FUZZ_CHECK(!reparsed.badPort);
    FUZZ_CHECK(reparsed.host == parts.host && reparsed.port == parts.port);
    FUZZ_CHECK(reparsed.path == parts.path);
    std::string header = HostHeader(parts.host, parts.port == 0 ? 80 : parts.port);
    FUZZ_CHECK((header.find_first_of("\r\n") == std::string::npos) ==
               (parts.host.find_first_of("\r\n") == std::string::npos));
  }

  std::string target = EncodeTarget(parts.path);
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte < 0x7F && c != '#');
  }
  FUZZ_CHECK(Decoded(target) == Decoded(parts.path));

  std::string clean = RemoveDotSegments(parts.path);
  FUZZ_CHECK(!clean.empty() && clean[0] == '/');
  std::string segments = clean.substr(0, clean.find('?'));
  FUZZ_CHECK(segments.find("/../") == std::string::npos && segments.find("/./") == std::string::npos);
  FUZZ_CHECK(!(segments.size() >= 3 && segments.compare(segments.size() - 3, 3, "/..") == 0));
  FUZZ_CHECK(RemoveDotSegments(clean) == clean);
  return 0;
}
