/*
 * Turns the names picked from a server's listing into script lines, one file at a time. The batch
 * keeps the raw bytes and the start offsets; a name is cut out only when its turn comes, made
 * remote, and written as one delete line or as a localpath line followed by a get line.
 */
#include "groups/ftp/ftplistingbatch.h"

#include <utility>

#include "groups/ftp/ftpnames.h"

namespace {

bool StartsWithSeparator(std::string_view text) {
  return !text.empty() && (text[0] == '/' || text[0] == '\\');
}

}  // namespace

std::string ListedRemoteName(std::string_view listed, const std::string& remotePath) {
  std::string name(listed);
  // With remotePath "sub/", "a" becomes "sub/a" and "sub/a" stays as it is. A remotePath that
  // starts with a separator goes before any relative name, which cannot already begin with it.
  if (name.compare(0, 2, "//") == 0) name.erase(0, 1);
  // Some servers answer "NLST sub/" with bare names: they are in that folder all the same.
  if (!name.empty() && !StartsWithSeparator(name) && !remotePath.empty() &&
      (StartsWithSeparator(remotePath) || name.compare(0, remotePath.size(), remotePath) != 0))
    name = remotePath + name;
  return name;
}

CFtpListingBatch::CFtpListingBatch(std::vector<char> listing, std::vector<std::uint32_t> starts,
                                   std::string remotePath, std::string localPath, bool deletes)
    : m_listing(std::move(listing)),
      m_starts(std::move(starts)),
      m_remotePath(std::move(remotePath)),
      m_localPath(std::move(localPath)),
      m_deletes(deletes) {}

void CFtpListingBatch::LinesOf(std::string_view listed, const std::string& remotePath,
                               const std::string& localPath, bool deletes,
                               std::vector<std::string>& lines) {
  std::string name = ListedRemoteName(listed, remotePath);
  if (deletes) {
    lines.push_back("ftp.delete " + name);
    return;
  }
  // Only the last component goes into the local path, so "../../x" lands at LOCAL/x, while the get
  // line keeps the whole remote name.
  lines.push_back("ftp.localpath " + JoinLocal(localPath, LastComponent(name)));
  lines.push_back("ftp.get " + name);
}

// The index must be below m_starts.size(), and the view points into m_listing.
std::string_view CFtpListingBatch::NameAt(std::size_t index) const {
  std::string_view all(m_listing.data(), m_listing.size());
  std::size_t start = m_starts[index];
  std::size_t end = all.find_first_of("\r\n", start);
  return all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

void CFtpListingBatch::Next(std::vector<std::string>& lines) {
  // Call only while Done() is false.
  LinesOf(NameAt(m_next++), m_remotePath, m_localPath, m_deletes, lines);
}

void CFtpListingBatch::Remaining(std::vector<std::string>& lines) const {
  // Starts at m_next, so names already handed out are not repeated.
  for (std::size_t i = m_next; i < m_starts.size(); ++i)
    LinesOf(NameAt(i), m_remotePath, m_localPath, m_deletes, lines);
}
