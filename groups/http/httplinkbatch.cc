#include "groups/http/httplinkbatch.h"

void CHttpLinkBatch::Add(std::string_view url) {
  m_starts.push_back(static_cast<std::uint32_t>(m_urls.size()));
  m_urls.append(url);
}

std::string CHttpLinkBatch::LineAt(std::size_t index) const {
  std::size_t start = m_starts[index];
  std::size_t end = index + 1 < m_starts.size() ? m_starts[index + 1] : m_urls.size();
  return "http.get " + m_urls.substr(start, end - start);
}

void CHttpLinkBatch::Next(std::vector<std::string>& lines) {
  lines.push_back(LineAt(m_next++));
  if (Done()) {
    m_urls.clear();
    m_urls.shrink_to_fit();
  }
}

void CHttpLinkBatch::Remaining(std::vector<std::string>& lines) const {
  for (std::size_t i = m_next; i < m_starts.size(); ++i) lines.push_back(LineAt(i));
}
