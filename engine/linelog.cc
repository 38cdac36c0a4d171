#include "engine/linelog.h"

#include "engine/scriptengine.h"

void CLineLog::Add(CScriptEngine& engine, std::string_view bytes) {
  std::size_t lastLf = bytes.rfind('\n');
  if (lastLf == std::string_view::npos) {
    m_held.append(bytes);
    if (m_held.size() - m_written <= kHeldLine) return;
    std::size_t overlap = 0;
    std::size_t cut = engine.SafeLogCut(m_held, overlap);
    if (cut <= m_written) return;
    Write(engine, engine.MaskLogPiece(m_held, m_written, cut));
    std::size_t keep = cut > overlap ? cut - overlap : 0;
    m_held.erase(0, keep);
    m_written = cut - keep;
    m_continued = true;
    return;
  }
  // Every whole line of this read goes out in one write.
  std::string_view whole = bytes.substr(0, lastLf + 1);
  if (m_held.empty()) {
    Write(engine, whole);
  } else {
    m_held.append(whole);
    WriteHeld(engine);
  }
  m_held.assign(bytes.substr(lastLf + 1));
}

void CLineLog::WriteHeld(CScriptEngine& engine) {
  if (m_written == 0) {
    Write(engine, m_held);
  } else if (m_written < m_held.size()) {
    Write(engine, engine.MaskLogPiece(m_held, m_written, m_held.size()));
  }
  m_held.clear();
  m_written = 0;
}

void CLineLog::Flush(CScriptEngine& engine) {
  if (m_held.size() > m_written) WriteHeld(engine);
  Reset();
}

void CLineLog::Reset() {
  m_held.clear();
  m_written = 0;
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
