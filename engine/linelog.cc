#include "engine/linelog.h"

#include "engine/scriptengine.h"

void CLineLog::Add(CScriptEngine& engine, std::string_view bytes) {
  std::size_t lastLf = bytes.rfind('\n');
  if (lastLf == std::string_view::npos) {
    m_held.append(bytes);
    if (m_held.size() <= kHeldLine) return;
    std::size_t cut = engine.SafeLogCut(m_held);
    if (cut == 0) return;
    Write(engine, std::string_view(m_held).substr(0, cut));
    m_held.erase(0, cut);
    m_continued = true;
    return;
  }
  // Every whole line of this read goes out in one write.
  std::string_view whole = bytes.substr(0, lastLf + 1);
  if (m_held.empty()) {
    Write(engine, whole);
  } else {
    m_held.append(whole);
    Write(engine, m_held);
  }
  m_held.assign(bytes.substr(lastLf + 1));
}

void CLineLog::Flush(CScriptEngine& engine) {
  if (!m_held.empty()) Write(engine, m_held);
  Reset();
}

void CLineLog::Reset() {
  m_held.clear();
  m_continued = false;
}

void CLineLog::Write(CScriptEngine& engine, std::string_view text) {
  if (!m_continued) {
    engine.WriteLog(text, m_level);
    return;
  }
  // The rest of a line whose head was written: no second prefix, but the same level filter.
  std::size_t lf = text.find('\n');
  std::string_view tail = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
  if (m_level <= engine.m_logLevel) engine.WriteLog(tail, 0);
  if (lf == std::string_view::npos) return;
  m_continued = false;
  if (lf + 1 < text.size()) engine.WriteLog(text.substr(lf + 1), m_level);
}
