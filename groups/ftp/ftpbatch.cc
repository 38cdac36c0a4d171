// The multi-file commands: remote wildcards expanded through a name listing, local wildcards
// through the directory search, each file turned into single-file lines on the pending list,
// followed by the lines that restore the paths the batch changes.
#include <algorithm>
#include <memory>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/ftp/ftplistingbatch.h"
#include "groups/ftp/ftpnames.h"
#include "platform/dirsearch.h"

int CFtpGroup::CmdMdelete(const std::string& argument) { return RemoteSet(argument, LM_MDELETE); }

int CFtpGroup::CmdMget(const std::string& argument) {
  m_deleteSource = 0;
  return RemoteSet(argument, LM_MGET);
}

int CFtpGroup::CmdMgetc(const std::string& argument) {
  m_deleteSource = 0;
  return RemoteSet(argument, LM_MGETC);
}

int CFtpGroup::CmdMgetd(const std::string& argument) {
  m_deleteSource = 1;
  return RemoteSet(argument, LM_MGET);
}

int CFtpGroup::CmdMgetcd(const std::string& argument) {
  m_deleteSource = 1;
  return RemoteSet(argument, LM_MGETC);
}

int CFtpGroup::CmdMput(const std::string& argument) {
  m_deleteSource = 0;
  return LocalSet(argument, false);
}

int CFtpGroup::CmdMputc(const std::string& argument) {
  m_deleteSource = 0;
  return LocalSet(argument, true);
}

int CFtpGroup::CmdMputd(const std::string& argument) {
  m_deleteSource = 1;
  return LocalSet(argument, false);
}

int CFtpGroup::CmdMputcd(const std::string& argument) {
  m_deleteSource = 1;
  return LocalSet(argument, true);
}

int CFtpGroup::RemoteSet(const std::string& argument, int listMode) {
  m_listMode = listMode;
  QueueListing(argument);
  m_remotePath = RemoteDirectoryPart(argument);
  return Finished();
}

int CFtpGroup::LocalSet(const std::string& argument, bool skipExisting) {
  if (skipExisting) {
    // The remote listing is taken before any upload runs and removes those already there.
    m_listMode = LM_MPUTC;
    QueueListing(m_remotePath);
  }
  ExpandLocalSet(argument);
  return Finished();
}

// Listings always travel in ascii; a binary type is set again before the transfers run.
void CFtpGroup::QueueListing(const std::string& argument) {
  std::string line = "ftp.nlst2 " + argument;
  if (ListingNeedsWrapper()) {
    QueueWrapped(line);
  } else {
    m_engine->QueueBackLiteral(line);
  }
}

void CFtpGroup::QueueRestoreLines(bool localFirst) {
  std::string remote = m_remotePath.empty() ? "ftp.remotepath" : "ftp.remotepath " + m_remotePath;
  std::string local = "ftp.localpath " + m_localPath;
  m_engine->QueueBackLiteral(localFirst ? local : remote);
  m_engine->QueueBackLiteral(localFirst ? remote : local);
  if (m_deleteSource) m_engine->QueueBackLiteral("ftp.undodat");
}

void CFtpGroup::ExpandLocalSet(const std::string& path) {
  std::vector<SFoundFile> found = FindFiles(path);
  if (found.empty()) m_engine->LogFormat(4, false, "No files to upload using: %s\r\n", path.c_str());
  int taken = 0;
  for (const SFoundFile& file : found) {
    if (file.isDirectory || !TakenByLists(file.name)) continue;
    std::string remote = "ftp.remotepath " + m_remotePath + file.name;
    std::string put = "ftp.put " + file.path;
    if (remote.size() > MAX_LINE || put.size() > MAX_LINE) {
      m_engine->LogFormat(4, false, "Name too long to queue, skipped: %s\r\n", file.path.c_str());
      continue;
    }
    ++m_fileCount;
    ++taken;
    m_engine->QueueBackLiteral(remote);
    m_engine->QueueBackLiteral(put);
  }
  if (taken > 0)
    QueueRestoreLines(false);
  else
    m_deleteSource = 0;  // no queued undodat would switch it off
}

// The pattern lists without the filter's log lines (local uploads are chosen silently).
bool CFtpGroup::TakenByLists(const std::string& name) const {
  if (!m_pattern.empty() && !CScriptEngine::MatchesWildcardList(m_pattern, name)) return false;
  if (!m_notPattern.empty() && CScriptEngine::MatchesWildcardList(m_notPattern, name)) {
    return false;
  }
  return true;
}

int CFtpGroup::PassesFilter(const std::string& name) {
  return m_engine->PassesFilter(m_pattern, m_notPattern, FilterPart(name));
}

void CFtpGroup::ProcessListing(const char* listing, std::size_t length) {
  std::vector<char> bytes;
  if (listing != nullptr) bytes.assign(listing, listing + length);
  ProcessListingBytes(std::move(bytes));
}

// The names are chosen now; their lines are made as the pending list reaches them, so a listing
// of millions of names costs little more than its own bytes, however long the local path.
void CFtpGroup::ProcessListingBytes(std::vector<char> listing) {
  const bool downloads = m_listMode == LM_MGET || m_listMode == LM_MGETC;
  if (listing.empty()) {
    if (downloads) m_deleteSource = 0;  // nothing queued, so no undodat either
    return;
  }
  std::vector<std::uint32_t> starts;
  long count = 0;
  const std::string_view all(listing.data(), listing.size());
  std::size_t start = 0;
  while (start < all.size()) {  // lines end at CR LF, CR or LF; the last may have no end
    std::size_t end = all.find_first_of("\r\n", start);
    std::size_t stop = end == std::string_view::npos ? all.size() : end;
    if (ProcessListedName(std::string(all.substr(start, stop - start)))) {
      ++count;
      if (downloads || m_listMode == LM_MDELETE) starts.push_back(static_cast<std::uint32_t>(start));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (all[end] == '\r' && start < all.size() && all[start] == '\n') ++start;
  }
  if (!starts.empty())
    m_engine->Pending().QueueBatchBack(std::make_unique<CFtpListingBatch>(
        std::move(listing), std::move(starts), m_remotePath, m_localPath,
        m_listMode == LM_MDELETE));
  DropQueuedUploads();
  if (count > 0 && downloads) QueueRestoreLines(true);
  // Every name filtered out or already here: no undodat follows, so deleting ends now.
  if (count == 0 && downloads) m_deleteSource = 0;
  // For mputc the listing only strikes out uploads: what is left to process is those uploads.
  if (m_listMode == LM_MPUTC) count = m_fileCount;
  m_engine->LogFormat(4, false, "%ld file(s) to process\r\n", count);
}

int CFtpGroup::ProcessListedName(const std::string& listed) {
  std::string name = ListedRemoteName(listed, m_remotePath);
  std::string base = LastComponent(name);
  if (listed.empty() || !IsUsableLocalName(base)) return 0;
  switch (m_listMode) {
    case LM_MGETC:
      if (CScriptEngine::FileExists(JoinLocal(m_localPath, base))) return 0;
      [[fallthrough]];
    case LM_MGET:
    case LM_MDELETE: {
      if (!PassesFilter(name)) return 0;
      // The lines themselves are made later; their lengths are known now.
      const std::size_t longest =
          m_listMode == LM_MDELETE
              ? sizeof("ftp.delete ") - 1 + name.size()
              : std::max(sizeof("ftp.get ") - 1 + name.size(),
                         sizeof("ftp.localpath ") - 1 + m_localPath.size() +
                             (m_localPath.empty() || m_localPath.back() != '/' ? 1 : 0) +
                             base.size());  // as JoinLocal joins them
      if (longest > MAX_LINE) {
        m_engine->LogFormat(4, false, "Name too long to queue, skipped: %s\r\n", name.c_str());
        return 0;
      }
      if (m_listMode != LM_MDELETE) ++m_fileCount;
      return 1;
    }
    case LM_MPUTC:  // dropped together once the listing is read
      m_listedUploads.push_back("ftp.remotepath " + m_remotePath + base);
      return 1;
    default:
      return 0;
  }
}

// Each listed name drops the first upload of that name (without regard to case) still queued.
void CFtpGroup::DropQueuedUploads() {
  if (m_listedUploads.empty()) return;
  auto dropped = static_cast<int>(m_engine->Pending().RemoveQueuedEach(m_listedUploads));
  m_listedUploads.clear();
  m_fileCount = std::max(0, m_fileCount - dropped);
}
