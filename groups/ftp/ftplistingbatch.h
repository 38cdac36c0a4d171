// CFtpListingBatch: the files a name listing chose for `mget`, `mgetc`, their moving forms or
// `mdelete`, held as the listing's own bytes and the offsets of the names taken, and turned into
// each file's lines only when the pending list reaches them. The pending list owns it; it
// decides nothing (the names were chosen when the listing arrived) and never logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pendinglist.h"

class CFtpListingBatch : public IPendingBatch {
 public:
  // `deletes`: each name becomes "ftp.delete NAME"; else "ftp.localpath LOCAL/BASE" and
  // "ftp.get NAME". Names are made remote by ListedRemoteName with `remotePath`.
  CFtpListingBatch(std::vector<char> listing, std::vector<std::uint32_t> starts,
                   std::string remotePath, std::string localPath, bool deletes);

  void Next(std::vector<std::string>& lines) override;
  bool Done() const override { return m_next >= m_starts.size(); }
  void Remaining(std::vector<std::string>& lines) const override;

  // The lines one listed name makes.
  static void LinesOf(std::string_view listed, const std::string& remotePath,
                      const std::string& localPath, bool deletes,
                      std::vector<std::string>& lines);

 private:
  std::string_view NameAt(std::size_t index) const;

  std::vector<char> m_listing;
  std::vector<std::uint32_t> m_starts;  // a listing is at most 16 MiB
  std::string m_remotePath;
  std::string m_localPath;
  bool m_deletes;
  std::size_t m_next = 0;
};

// A listed name as the server must be asked for it: "//x" loses one slash, and a relative name
// is put in the listing's folder unless it already carries it.
std::string ListedRemoteName(std::string_view listed, const std::string& remotePath);
