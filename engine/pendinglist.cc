#include "engine/pendinglist.h"

#include <strings.h>

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void CPendingList::QueueFront(const std::string& line, std::size_t scanFrom) {
  if (m_lines.empty()) {
    Trace_("Setting first mp_List node: %s\r\n", line);
    m_lines.push_front({line, scanFrom});
    return;
  }
  m_lines.push_front({line, scanFrom});
  Trace_("Adding mp_List node: %s\r\n", line);
}

void CPendingList::QueueBack(const std::string& line, std::size_t scanFrom) {
  if (m_lines.empty()) {
    Trace_("Setting first mp_List node: %s\r\n", line);
    m_lines.push_back({line, scanFrom});
    return;
  }
  Trace_("Adding mp_List node: %s\r\n", line);
  m_lines.push_back({line, scanFrom});
}

int CPendingList::RemoveQueued(const std::string& line) {
  for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
    if (!EqualNoCase(it->text, line)) continue;
    Trace_("Removing mp_List node: %s\r\n", it->text);
    it = m_lines.erase(it);
    if (it != m_lines.end()) {
      Trace_("Removing mp_List node: %s\r\n", it->text);
      m_lines.erase(it);
    }
    return 1;
  }
  return 0;
}

void CPendingList::ClearQueue() {
  SPendingLine first = m_lines.empty() ? SPendingLine{} : m_lines.front();
  if (m_lines.empty()) Trace_("(2)Deleting mp_List node: %s\r\n", std::string());
  for (const SPendingLine& node : m_lines) Trace_("(2)Deleting mp_List node: %s\r\n", node.text);
  m_lines.clear();
  m_lines.push_back(std::move(first));
}

bool CPendingList::TakeFirst(SPendingLine& line) {
  if (m_lines.empty()) return false;
  line = std::move(m_lines.front());
  m_lines.pop_front();
  if (!m_lines.empty()) Trace_("Deleting mp_List node: %s\r\n", line.text);
  return true;
}

void CPendingList::DestroyAll() {
  if (m_lines.empty()) Trace_("Deleting mp_List node: %s\r\n", std::string());
  for (const SPendingLine& node : m_lines) Trace_("Deleting mp_List node: %s\r\n", node.text);
  m_lines.clear();
}

std::vector<std::string> CPendingList::Lines() const {
  std::vector<std::string> out;
  for (const SPendingLine& node : m_lines) out.push_back(node.text);
  return out;
}
