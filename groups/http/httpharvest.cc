// Link harvesting for mget and mgetc: each link found on the collected page is resolved against
// the page's URL and, if its file name passes the lists, becomes one "http.get" line of a batch
// at the end of the pending list, made when its turn comes.
#include <cstring>
#include <memory>

#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/net/localnames.h"
#include "platform/linetext.h"
#include "groups/http/httpgroup.h"
#include "groups/http/httplinkbatch.h"
#include "groups/http/httpurl.h"
#include "groups/http/linkscan.h"

void CHttpGroup::ScanPage(std::string page) {
  // The batch keeps the page, so the links it takes are views into its own copy.
  auto batch = std::make_unique<CHttpLinkBatch>(std::move(page), m_url);
  const std::string& text = batch->Page();
  ::ScanPage(text, [this, &batch](std::string_view link) {
    if (AcceptLink(link)) batch->Add(link);
  });
  batch->Seal();
  m_linkCount = static_cast<int>(batch->Count());
  m_linkIndex = 0;
  if (batch->Count() != 0) m_engine->Pending().QueueBatchBack(std::move(batch));
}

bool CHttpGroup::AcceptLink(std::string_view link) {
  std::string url = CHttpLinkBatch::UrlOf(link, m_url);
  std::string shown(link);
  if (url.empty()) {
    m_engine->LogFormat(6, false, "Link passed over, it points into the page: %s\r\n",
                        shown.c_str());
    return false;
  }
  std::string scheme = UrlScheme(url);
  if (!IsFetchedScheme(scheme)) {
    m_engine->LogFormat(6, false, "Link passed over, its scheme is %s: %s\r\n", scheme.c_str(),
                        shown.c_str());
    return false;
  }
  std::string fileName = PathFileName(ParseUrl(url).path);
  if (!IsUsableLocalName(fileName)) {
    m_engine->LogFormat(6, false, "Link passed over, it names no file: %s\r\n", shown.c_str());
    return false;
  }
  if (url.size() + std::strlen("http.get ") > MAX_LINE || HoldsLineBreakOrNul(url)) {
    m_engine->LogFormat(6, false, "Link passed over, it is too long for a command line\r\n");
    return false;
  }
  if (!m_engine->PassesFilter(m_pattern, m_notPattern, fileName)) return false;
  if (m_mode == HM_MGETC && CScriptEngine::FileExists(JoinLocal(m_localPath, fileName)))
    return false;
  return true;
}
