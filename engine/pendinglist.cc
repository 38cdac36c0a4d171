/*
 * Keeps the lines waiting to run in a linked list whose nodes hold either one text or a batch that
 * makes its lines later. Lines join at either end and leave at the front through TakeFirst, which
 * first turns a leading batch into real lines. Removal works on pairs: a matching line takes the
 * line after it along. Changes to text lines are reported through the trace, whose wording depends
 * on whether the list was empty.
 */
#include "engine/pendinglist.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "platform/nocase.h"

namespace {

std::string Folded(const std::string& text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

}  // namespace

void CPendingList::QueueFront(const std::string& line, std::size_t scanFrom, TextSpans secrets) {
  // Read before the push, after which the list is never empty.
  const bool first = m_lines.empty();
  m_lines.push_front({line, scanFrom, std::move(secrets), nullptr});
  Trace_(first ? "Setting first mp_List node: %s\r\n" : "Adding mp_List node: %s\r\n",
         m_lines.front());
}

void CPendingList::QueueBack(const std::string& line, std::size_t scanFrom) {
  const bool first = m_lines.empty();
  m_lines.push_back({line, scanFrom, {}, nullptr});
  Trace_(first ? "Setting first mp_List node: %s\r\n" : "Adding mp_List node: %s\r\n",
         m_lines.back());
}

void CPendingList::QueueBatchBack(std::unique_ptr<IPendingBatch> batch) {
  // An empty batch would leave a node that stands for no line.
  if (!batch || batch->Done()) return;
  SPendingLine node;
  node.batch = std::move(batch);
  m_lines.push_back(std::move(node));
}

void CPendingList::ExpandFrontBatch() {
  while (!m_lines.empty() && m_lines.front().batch) {
    // This copy keeps the batch alive when its node is popped below.
    std::shared_ptr<IPendingBatch> batch = m_lines.front().batch;
    std::vector<std::string> made;
    batch->Next(made);
    // An unfinished batch stays in the list, behind the lines it has just made.
    if (batch->Done()) m_lines.pop_front();
    // Pushed last to first, so that made[0] ends up at the front.
    for (auto text = made.rbegin(); text != made.rend(); ++text) {
      m_lines.push_front({std::move(*text), std::string::npos, {}, nullptr});
    }
    auto node = m_lines.begin();
    for (std::size_t i = 0; i < made.size(); ++i, ++node) Trace_("Adding mp_List node: %s\r\n", *node);
  }
}

int CPendingList::RemoveQueued(const std::string& line) {
  for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
    if (it->batch || !EqualsNoCase(it->text, line)) continue;
    Trace_("Removing mp_List node: %s\r\n", *it);
    it = m_lines.erase(it);
    // A batch is never the second line of a pair: it stands for lines not made yet.
    if (it != m_lines.end() && !it->batch) {
      Trace_("Removing mp_List node: %s\r\n", *it);
      m_lines.erase(it);
    }
    return 1;
  }
  return 0;
}

std::size_t CPendingList::RemoveQueuedEach(const std::vector<std::string>& lines) {
  // Each folded text keeps the positions in `lines` that still look for a node, first first.
  std::unordered_map<std::string, std::deque<std::size_t>> wanted;
  // Equal lines share a key and claim one node each: for {"a", "A"} the first match goes to 0, the
  // next to 1.
  for (std::size_t i = 0; i < lines.size(); ++i) wanted[Folded(lines[i])].push_back(i);
  std::vector<std::pair<std::size_t, std::list<SPendingLine>::iterator>> found;
  // The partner line is skipped, so it never becomes a match of its own and no iterator in `found`
  // is erased as another's partner.
  for (auto it = m_lines.begin(); it != m_lines.end() && found.size() < lines.size(); ++it) {
    if (it->batch) continue;
    auto entry = wanted.find(Folded(it->text));
    if (entry == wanted.end() || entry->second.empty()) continue;
    found.emplace_back(entry->second.front(), it);
    entry->second.pop_front();
    if (std::next(it) != m_lines.end() && !std::next(it)->batch) ++it;  // the line after goes with it
  }
  // Removed in the order of `lines`, as one RemoveQueued after the other would.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Erasing from a std::list leaves iterators to other nodes valid, so any order of removal works.
  for (const auto& [index, node] : found) {
    Trace_("Removing mp_List node: %s\r\n", *node);
    auto next = m_lines.erase(node);
    if (next != m_lines.end() && !next->batch) {
      Trace_("Removing mp_List node: %s\r\n", *next);
      m_lines.erase(next);
    }
  }
  return found.size();
}

void CPendingList::ClearQueue() {
  // Copied before the clear; an empty list or a leading batch gives an empty line instead. One
  // node therefore always remains afterwards.
  SPendingLine first = m_lines.empty() || m_lines.front().batch ? SPendingLine{} : m_lines.front();
  if (m_lines.empty()) Trace_("(2)Deleting mp_List node: %s\r\n", SPendingLine{});
  for (const SPendingLine& node : m_lines) Trace_("(2)Deleting mp_List node: %s\r\n", node);
  m_lines.clear();
  m_lines.push_back(std::move(first));
}

bool CPendingList::TakeFirst(SPendingLine& line) {
  ExpandFrontBatch();
  if (m_lines.empty()) return false;
  line = std::move(m_lines.front());
  m_lines.pop_front();
  // Taking the last line leaves no trace.
  if (!m_lines.empty()) Trace_("Deleting mp_List node: %s\r\n", line);
  return true;
}

bool CPendingList::PeekLiteral(std::string& text) const {
  if (m_lines.empty()) return false;
  const SPendingLine& first = m_lines.front();
  // The batch is asked without being expanded, so looking changes nothing in the list.
  if (first.batch) return first.batch->PeekNext(text);
  // Only a line with scanFrom npos, as batches make them, is reported.
  if (first.scanFrom != std::string::npos) return false;
  text = first.text;
  return true;
}

void CPendingList::DestroyAll() {
  if (m_lines.empty()) Trace_("Deleting mp_List node: %s\r\n", SPendingLine{});
  for (const SPendingLine& node : m_lines) Trace_("Deleting mp_List node: %s\r\n", node);
  m_lines.clear();
}

std::vector<std::string> CPendingList::Lines() const {
  std::vector<std::string> out;
  for (const SPendingLine& node : m_lines) {
    // A batch adds its unmade lines at its own place, which keeps the order.
    if (node.batch)
      node.batch->Remaining(out);
    else
      out.push_back(node.text);
  }
  return out;
}
