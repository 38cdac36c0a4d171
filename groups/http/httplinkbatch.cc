/*
 * Turns the links chosen from a page into get lines, one at a time. Add records offsets into the
 * page, Seal may shrink the page and move them, and LineAt then builds a line for whichever method
 * asks. Add therefore belongs before Seal.
 */
#include "groups/http/httplinkbatch.h"

CHttpLinkBatch::CHttpLinkBatch(std::string page, SUrlParts base)
    : m_page(std::move(page)), m_base(std::move(base)) {}

void CHttpLinkBatch::Add(std::string_view link) {
  m_links.emplace_back(static_cast<std::uint32_t>(link.data() - m_page.data()),
                       static_cast<std::uint32_t>(link.size()));
}

void CHttpLinkBatch::Seal() {
  std::size_t kept = 0;
  for (const auto& link : m_links) kept += link.second;
  // Compacting copies the links, so it is done only when they fill at most half the page.
  if (kept * 2 > m_page.size()) return;
  std::string compact;
  compact.reserve(kept);
  for (auto& link : m_links) {
    std::uint32_t offset = static_cast<std::uint32_t>(compact.size());
    compact.append(m_page, link.first, link.second);
    link.first = offset;
  }
  m_page.swap(compact);
}

std::string CHttpLinkBatch::UrlOf(std::string_view link, const SUrlParts& base) {
  return ResolveLink(base, DecodeCharacterReferences(link));
}

std::string CHttpLinkBatch::LineAt(std::size_t index) const {
  const auto& link = m_links[index];
  return "http.get " + UrlOf(std::string_view(m_page).substr(link.first, link.second), m_base);
}

void CHttpLinkBatch::Next(std::vector<std::string>& lines) {
  // The index is not checked, so callers must see Done() false first.
  lines.push_back(LineAt(m_next++));
  if (Done()) {
    m_page.clear();
    m_page.shrink_to_fit();
  }
}

void CHttpLinkBatch::Remaining(std::vector<std::string>& lines) const {
  for (std::size_t i = m_next; i < m_links.size(); ++i) lines.push_back(LineAt(i));
}

bool CHttpLinkBatch::PeekNext(std::string& line) const {
  if (Done()) return false;
  line = LineAt(m_next);
  return true;
}
