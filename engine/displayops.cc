// The engine's display operations: host names, the status line, counters and the window.
#include "engine/scriptengine.h"

void CScriptEngine::SetLocalHost(const std::string& text) {
  m_display.Update([&](SDisplayFields& f) { f.localHost = text; });
}

void CScriptEngine::SetRemoteHost(const std::string& text) {
  // Masked before Update, so the display's lock is not held during the masking.
  std::string shown = MaskSecrets(text);
  m_display.Update([&](SDisplayFields& f) { f.remoteHost = shown; });
}

void CScriptEngine::SetStatusText(const std::string& text) {
  // Masking comes first: a secret cut by the shortening might no longer be recognised.
  std::string shown = ShortenStatus(MaskSecrets(text));
  m_display.Update([&](SDisplayFields& f) { f.status = shown; });
}

void CScriptEngine::ShowCounters(int show) {
  // Only 1 shows the counters; 0 and every other value hide them.
  m_display.Update([&](SDisplayFields& f) { f.countersHidden = show != 1; });
}

int CScriptEngine::IsLocalHostEmpty() const {
  // Asks a snapshot, a copy made under the lock, so another thread's update cannot interfere.
  return m_display.Snapshot().localHost.empty() ? 1 : 0;
}

void CScriptEngine::SetTitle(const std::string& title) {
  m_display.Update([&](SDisplayFields& f) { f.title = title; });
}

void CScriptEngine::HideWindow() {
  m_display.Update([](SDisplayFields& f) { f.hidden = true; });
}
