// The link harvester over a page fetched from one host and port: every relative link it would
// queue stays on that host and port; the file it is saved as is a plain name in the local
// folder; and the name the pattern lists and mgetc check is the name the download is saved as.
#include <string>
#include <vector>

#include "engine/limits.h"
#include "groups/ftp/ftpnames.h"
#include "groups/http/httpurl.h"
#include "groups/http/linkscan.h"
#include "tests/fuzz/fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const char* const kHosts[] = {"www.example.org", "127.0.0.1:8080", "[::1]:8080",
                                       "[fe80::1%25eth0]", "h"};
  FuzzedDataProvider input(data, size);
  const std::string host = kHosts[input.ConsumeIntegralInRange<int>(0, 4)];
  std::string pagePath = "/" + input.ConsumeRandomLengthString(24);
  std::string page = input.ConsumeRemainingBytesAsString();
  SUrlParts base = ParseUrl("http://" + host + pagePath);
  if (base.badPort) return 0;
  const std::string localFolder = "/tmp";  // a folder that exists: names go inside it

  std::vector<std::string> links;
  ScanPage(page, [&](const std::string& link) { links.push_back(link); });
  for (const std::string& link : links) {
    // The steps the http group takes before it queues a link.
    std::string url = ResolveLink(base, link);
    if (url.empty()) continue;
    if (!IsFetchedScheme(UrlScheme(url))) continue;
    SUrlParts parts = ParseUrl(url);
    std::string fileName = PathFileName(parts.path);
    if (!IsUsableLocalName(fileName)) continue;
    if (url.size() + 9 > MAX_LINE || HoldsLineBreak(url)) continue;

    bool relative = UrlScheme(link).empty() && link.compare(0, 2, "//") != 0;
    if (relative) {
      FUZZ_CHECK(!parts.badPort);
      FUZZ_CHECK(parts.host == base.host && parts.port == base.port);
    }
    // The get that runs the queued line names its file from the path of the same URL.
    std::string saved;
    if (!LocalFileName(localFolder, ParseUrl(url).path, saved)) continue;
    FUZZ_CHECK(saved == JoinLocal(localFolder, fileName));
    std::string name = saved.substr(localFolder.size() + 1);
    FUZZ_CHECK(name.find('/') == std::string::npos && name != "." && name != "..");
  }
  return 0;
}
