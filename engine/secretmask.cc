#include "engine/secretmask.h"

#include <algorithm>
#include <deque>

bool CSecretMask::Add(std::string_view secret) {
  if (secret.empty() || !m_all.insert(std::string(secret)).second) return false;
  if (secret.size() >= kAnywhere) Build();
  return true;
}

// A matcher over every long secret at once (a trie with failure links), so a text is masked in
// one pass instead of one search per secret.
void CSecretMask::Build() {
  m_nodes.assign(1, SNode{});
  m_longest = 0;
  for (const std::string& secret : m_all) {
    if (secret.size() < kAnywhere) continue;
    m_longest = std::max(m_longest, secret.size());
    int state = 0;
    for (unsigned char c : secret) {
      std::vector<std::pair<unsigned char, int>>& next = m_nodes[state].next;
      auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(c, 0),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
      if (it != next.end() && it->first == c) {
        state = it->second;
        continue;
      }
      int child = static_cast<int>(m_nodes.size());
      next.insert(it, {c, child});
      std::size_t depth = m_nodes[state].depth + 1;
      m_nodes.emplace_back();
      m_nodes.back().depth = depth;
      state = child;
    }
    m_nodes[state].out = secret.size();
  }
  m_root.fill(0);
  for (const auto& [c, child] : m_nodes[0].next) m_root[c] = child;
  std::deque<int> queue;
  for (const auto& entry : m_nodes[0].next) queue.push_back(entry.second);
  while (!queue.empty()) {
    int state = queue.front();
    queue.pop_front();
    for (const auto& [c, child] : m_nodes[state].next) {
      int fail = state == 0 ? 0 : Step(m_nodes[state].fail, c);
      m_nodes[child].fail = fail;
      m_nodes[child].out = std::max(m_nodes[child].out, m_nodes[fail].out);
      queue.push_back(child);
    }
  }
}

int CSecretMask::Step(int state, unsigned char c) const {
  while (state != 0) {
    const std::vector<std::pair<unsigned char, int>>& next = m_nodes[state].next;
    auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(c, 0),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it != next.end() && it->first == c) return it->second;
    state = m_nodes[state].fail;
  }
  return m_root[c];
}

int CSecretMask::FindRuns(std::string_view text, std::vector<STextSpan>& runs) const {
  if (m_longest == 0) return 0;
  int state = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = Step(state, static_cast<unsigned char>(text[i]));
    std::size_t length = m_nodes[state].out;
    if (length == 0) continue;
    std::size_t start = i + 1 - length, end = i + 1;
    // Runs end in ascending order: a new one swallows those starting within it.
    while (!runs.empty() && runs.back().at >= start) runs.pop_back();
    if (!runs.empty() && runs.back().at + runs.back().length >= start) {
      runs.back().length = end - runs.back().at;
    } else {
      runs.push_back({start, end - start});
    }
  }
  return state;
}

void CSecretMask::Runs(std::string_view text, const TextSpans& values,
                       std::vector<STextSpan>& runs) const {
  FindRuns(text, runs);
  for (const STextSpan& value : values) {
    if (value.at >= text.size() || value.length == 0) continue;
    runs.push_back({value.at, std::min(value.length, text.size() - value.at)});
  }
  if (!values.empty()) {
    std::sort(runs.begin(), runs.end(),
              [](const STextSpan& a, const STextSpan& b) { return a.at < b.at; });
  }
}

void CSecretMask::Mask(std::string_view text, const TextSpans& values, std::string& out) const {
  MaskPiece(text, 0, text.size(), values, out);
}

void CSecretMask::MaskPiece(std::string_view text, std::size_t from, std::size_t to,
                            const TextSpans& values, std::string& out) const {
  to = std::min(to, text.size());
  if (from >= to) return;
  std::vector<STextSpan> runs;
  Runs(text, values, runs);
  if (runs.empty()) {
    out.append(text.substr(from, to - from));
    return;
  }
  out.reserve(out.size() + (to - from));
  std::size_t pos = from;
  for (std::size_t i = 0; i < runs.size() && pos < to;) {
    std::size_t start = runs[i].at, end = start + runs[i].length;
    for (++i; i < runs.size() && runs[i].at <= end; ++i) {
      end = std::max(end, runs[i].at + runs[i].length);
    }
    if (end <= pos) continue;  // before the piece, or inside the run already written
    start = std::clamp(start, pos, to);
    out.append(text.substr(pos, start - pos));
    if (start < to) {
      out.append(kMask);
      pos = std::min(end, to);
    } else {
      pos = to;
    }
  }
  if (pos < to) out.append(text.substr(pos, to - pos));
}

std::size_t CSecretMask::SafeCut(std::string_view text) const {
  if (m_longest == 0) return text.size();
  std::vector<STextSpan> runs;
  // The longest end of the text that begins a secret is where one may go on past the end.
  int state = FindRuns(text, runs);
  return text.size() - m_nodes[state].depth;
}
