// Link harvesting for mget and mgetc: each link found on the collected page becomes one
// literal "http.get" line at the end of the pending list, if its file name passes the lists.
#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpnames.h"
#include "groups/http/httpgroup.h"
#include "groups/http/httpurl.h"
#include "groups/http/linkscan.h"

void CHttpGroup::ScanPage(std::string_view page) {
  ::ScanPage(page, [this](const std::string& link) { AddLink(link); });
}

int CHttpGroup::AddLink(const std::string& link) {
  std::string scheme = UrlScheme(link);
  if (!scheme.empty() && scheme != "http") {
    m_engine->LogFormat(6, false, "Link passed over, its scheme is %s: %s\r\n", scheme.c_str(),
                        link.c_str());
    return 1;
  }
  std::string fileName = LinkFileName(link);
  if (!IsUsableLocalName(fileName)) {
    m_engine->LogFormat(6, false, "Link passed over, it names no file: %s\r\n", link.c_str());
    return 1;
  }
  // A page without a path is the root: its relative links start there.
  std::string line =
      LinkCommandLine(link, m_host, m_urlDirectory.empty() ? std::string("/") : m_urlDirectory);
  if (line.size() > MAX_LINE || HoldsLineBreak(line)) {
    m_engine->LogFormat(6, false, "Link passed over, it is too long for a command line\r\n");
    return 1;
  }
  if (!m_engine->PassesFilter(m_pattern, m_notPattern, fileName)) return 1;
  if (m_mode == HM_MGETC && CScriptEngine::FileExists(JoinLocal(m_localPath, fileName))) return 1;
  ++m_linkCount;
  m_engine->QueueBackLiteral(line);
  return 1;
}
