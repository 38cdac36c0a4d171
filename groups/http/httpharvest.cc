// Link harvesting for mget and mgetc: each link found on the collected page is resolved against
// the page's URL and, if its file name passes the lists, becomes one "http.get" line of a batch
// at the end of the pending list, made when its turn comes.
#include <memory>

#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpnames.h"
#include "groups/http/httpgroup.h"
#include "groups/http/httplinkbatch.h"
#include "groups/http/httpurl.h"
#include "groups/http/linkscan.h"

void CHttpGroup::ScanPage(std::string_view page) {
  auto batch = std::make_unique<CHttpLinkBatch>();
  ::ScanPage(page, [this, &batch](const std::string& link) { AddLink(link, *batch); });
  m_linkCount = static_cast<int>(batch->Count());
  m_linkIndex = 0;
  if (batch->Count() != 0) m_engine->Pending().QueueBatchBack(std::move(batch));
}

int CHttpGroup::AddLink(const std::string& link, CHttpLinkBatch& batch) {
  std::string url = ResolveLink(m_url, link);
  if (url.empty()) {
    m_engine->LogFormat(6, false, "Link passed over, it points into the page: %s\r\n",
                        link.c_str());
    return 1;
  }
  std::string scheme = UrlScheme(url);
  if (!IsFetchedScheme(scheme)) {
    m_engine->LogFormat(6, false, "Link passed over, its scheme is %s: %s\r\n", scheme.c_str(),
                        link.c_str());
    return 1;
  }
  std::string fileName = PathFileName(ParseUrl(url).path);
  if (!IsUsableLocalName(fileName)) {
    m_engine->LogFormat(6, false, "Link passed over, it names no file: %s\r\n", link.c_str());
    return 1;
  }
  if (url.size() + 9 > MAX_LINE || HoldsLineBreak(url)) {
    m_engine->LogFormat(6, false, "Link passed over, it is too long for a command line\r\n");
    return 1;
  }
  if (!m_engine->PassesFilter(m_pattern, m_notPattern, fileName)) return 1;
  if (m_mode == HM_MGETC && CScriptEngine::FileExists(JoinLocal(m_localPath, fileName))) return 1;
  batch.Add(url);
  return 1;
}
