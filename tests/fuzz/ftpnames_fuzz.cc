// The listing splitter and the name functions of the ftp group over a listing a server sent:
// the lines cover the listing without a line end, and every file a listed name would be saved
// as is a plain file name inside the local folder; a name with a NUL, which the system would
// read shortened, only comes with a transfer line that is refused.
#include <string>
#include <vector>

#include "groups/ftp/ftplistingbatch.h"
#include "groups/ftp/ftpnames.h"
#include "platform/linetext.h"
#include "tests/fuzz/fuzzcheck.h"

namespace {

void CheckPlainIn(const std::string& seen, const std::string& folder) {
  std::string prefix = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
  FUZZ_CHECK(seen.compare(0, prefix.size(), prefix) == 0);
  std::string name = seen.substr(prefix.size());
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  FUZZ_CHECK(name.find('/') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string remotePath = input.ConsumeRandomLengthString(16);
  const std::string localPath = input.ConsumeBool() ? "/srv/in" : "/srv/in/";
  std::string listing = input.ConsumeRemainingBytesAsString();

  std::vector<std::string_view> lines = SplitListing(listing);
  std::size_t kept = 0, last = 0;
  for (std::string_view line : lines) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    std::size_t at = static_cast<std::size_t>(line.data() - listing.data());
    FUZZ_CHECK(at >= last && at + line.size() <= listing.size());
    last = at + line.size();
    kept += line.size();
  }
  std::size_t breaks = 0;
  for (char c : listing) breaks += c == '\r' || c == '\n';
  FUZZ_CHECK(kept + breaks == listing.size());

  for (std::string_view listed : lines) {
    std::string name = ListedRemoteName(listed, remotePath);
    std::string base = LastComponent(name);
    FUZZ_CHECK(base.find_first_of("/\\") == std::string::npos);
    FUZZ_CHECK(RemoteBaseName(name).find('/') == std::string::npos);
    // The choice the ftp group makes before it queues a listed name.
    if (listed.empty() || !IsUsableLocalName(base)) continue;
    std::vector<std::string> made;
    CFtpListingBatch::LinesOf(listed, remotePath, localPath, false, made);
    FUZZ_CHECK(made.size() == 2 && made[0].rfind("ftp.localpath ", 0) == 0);
    FUZZ_CHECK(made[1] == "ftp.get " + name);
    // A name holding a NUL is kept whole: its transfer line is refused before a file is opened.
    if (base.find('\0') != std::string::npos) {
      FUZZ_CHECK(HoldsLineBreakOrNul(made[1]));
      continue;
    }
    CheckPlainIn(JoinLocal(localPath, base), localPath);
    CheckPlainIn(made[0].substr(14), localPath);
  }
  return 0;
}
