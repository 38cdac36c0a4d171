// The next get's request sent ahead on a kept connection: planned from the next pending line
// as that get would make it, sent once the response before it is whole, and taken by the get
// when its send line runs.
#include <cstring>
#include <string_view>

#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/http/httpgroup.h"
#include "groups/http/httpurl.h"
#include "platform/linetext.h"
#include "platform/nocase.h"

namespace {

constexpr std::string_view kGetWord = "http.get ";

}  // namespace

bool CHttpGroup::PlanRequest(const std::string& url, std::string& key,
                             std::string& block) const {
  if (HoldsLineBreakOrNul(url) || !IsFetchedScheme(UrlScheme(url))) return false;
  SRequestPlan plan;
  if (PlanUrl(url, plan) != EPlanFault::none) return false;
  key = std::move(plan.key);
  block = std::move(plan.block);
  return true;
}

void CHttpGroup::SendAhead() {
  if (m_keptPeer.empty() || !m_aheadBlock.empty() || !m_stream || !m_stream->IsOpen()) return;
  std::string line;
  if (!m_engine->Pending().PeekLiteral(line)) return;
  if (line.size() <= kGetWord.size() || !StartsWithNoCase(line, kGetWord)) return;
  std::string key;
  std::string block;
  if (!PlanRequest(line.substr(kGetWord.size()), key, block) || key != m_keptPeer) return;
  SStreamError error;
  const long sent = m_stream->Write(block.data(), block.size(), error);
  if (sent == static_cast<long>(block.size())) {
    m_aheadBlock = std::move(block);
    return;
  }
  if (sent < 0 && error.WouldBlock()) return;  // nothing went out: the get sends it itself
  // Part of a request, or a failed send, leaves the connection fit for nothing.
  CloseSocket();
}

bool CHttpGroup::TakeAheadRequest() {
  std::string ahead;
  ahead.swap(m_aheadBlock);
  if (ahead != m_requestQueue) return false;
  m_requestQueue.clear();
  m_requestQueueStart = 0;
  m_requestSent = true;
  m_stream->RequestReadable();
  return true;
}
