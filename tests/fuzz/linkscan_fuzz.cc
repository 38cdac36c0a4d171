// The link harvester over a page fetched from one host and port, as the http group runs it: the
// batch of chosen links makes, after dropping the rest of the page, exactly the "http.get" line
// of each link in order; every relative link stays on the page's host and port; the file it is
// saved as is a plain name in the local folder; and the name the pattern lists and mgetc check
// is the name the download is saved as.
#include <cstring>
#include <string>
#include <vector>

#include "engine/limits.h"
#include "groups/ftp/ftpnames.h"
#include "platform/linetext.h"
#include "groups/http/httplinkbatch.h"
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

  CHttpLinkBatch batch(page, base);
  struct SChosen {
    std::string link, url, fileName;
  };
  std::vector<SChosen> chosen;
  ScanPage(batch.Page(), [&](std::string_view link) {
    // The steps the http group takes before it queues a link.
    std::string url = CHttpLinkBatch::UrlOf(link, base);
    if (url.empty() || !IsFetchedScheme(UrlScheme(url))) return;
    std::string fileName = PathFileName(ParseUrl(url).path);
    if (!IsUsableLocalName(fileName)) return;
    if (url.size() + std::strlen("http.get ") > MAX_LINE || HoldsLineBreakOrNul(url)) return;
    chosen.push_back({std::string(link), url, fileName});
    batch.Add(link);
  });
  batch.Seal();
  FUZZ_CHECK(batch.Count() == chosen.size());

  std::vector<std::string> lines;
  while (!batch.Done()) batch.Next(lines);
  FUZZ_CHECK(lines.size() == chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    FUZZ_CHECK(lines[i] == "http.get " + chosen[i].url);
    SUrlParts parts = ParseUrl(chosen[i].url);
    std::string link = DecodeCharacterReferences(chosen[i].link);
    bool relative = UrlScheme(link).empty() && link.compare(0, 2, "//") != 0;
    if (relative) {
      FUZZ_CHECK(!parts.badPort);
      FUZZ_CHECK(parts.host == base.host && parts.port == base.port);
    }
    // The get that runs the line names its file from the path of the same URL.
    std::string saved;
    if (!LocalFileName(localFolder, parts.path, saved)) continue;
    FUZZ_CHECK(saved == JoinLocal(localFolder, chosen[i].fileName));
    std::string name = saved.substr(localFolder.size() + 1);
    FUZZ_CHECK(name.find('/') == std::string::npos && name != "." && name != "..");
  }
  return 0;
}
