// The engine's life (construction wires the trace, destruction writes the end lines) and the
// log: level prefixes, group tags, the level filter and the secret mask.
#include <algorithm>
#include <vector>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "engine/grouptable.h"
#include "engine/linesecret.h"
#include "engine/scriptengine.h"
#include "platform/timefmt.h"

namespace {

const char* LevelPrefix(int level) {
  static const char* const kPrefixes[] = {"", "(E)", "(R)", "(S)", "(I)", "(C)", "(D)"};
  return level >= 0 && level <= 6 ? kPrefixes[level] : "";
}

const char* GroupTag(int group) {
  const SGroupRow* row = FindGroup(group);
  return row ? row->tag : "";
}

constexpr const char* kMask = "xxxxxxxx";

}  // namespace

CScriptEngine::CScriptEngine(CTransferMeter::Clock clock) : m_meter(m_display, std::move(clock)) {
  m_list.SetTrace([this](const char* format, const std::string& line) {
    if (!m_debug) return;
    // A queued line may carry a secret that no parsed line has shown yet.
    AddSecret(LineSecretOfLine(line).secret);
    LogFormat(6, true, format, line.c_str());
  });
}

CScriptEngine::~CScriptEngine() {
  m_list.DestroyAll();
  m_scriptFile.Close();
  WriteEndLines();
}

void CScriptEngine::Wire(int* automationPending, int* busy, int* automation) {
  m_automationPending = automationPending;
  m_busy = busy;
  m_automation = automation;
}

void CScriptEngine::SetLogLevel(int level) {
  m_logLevel = level;
  m_debug = level == 6 ? 1 : 0;
}

void CScriptEngine::AddSecret(const std::string& secret) {
  if (secret.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  m_secrets.insert(secret);
}

std::string CScriptEngine::MaskSecrets(std::string_view text) const {
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  std::string out(text);
  // Longer secrets first, so one secret inside another is masked whole.
  std::vector<const std::string*> order;
  for (const std::string& s : m_secrets) order.push_back(&s);
  std::sort(order.begin(), order.end(),
            [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  for (const std::string* secret : order) {
    std::size_t at = 0;
    while ((at = out.find(*secret, at)) != std::string::npos) {
      out.replace(at, secret->size(), kMask);
      at += std::char_traits<char>::length(kMask);
    }
  }
  return out;
}

int CScriptEngine::WriteLog(const char* text, std::size_t length, int level, int noGroupTag) {
  if (IsAutomation()) return 1;
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  return WriteLogLocked(text, length, level, noGroupTag);
}

int CScriptEngine::WriteLogLocked(const char* text, std::size_t length, int level,
                                  int noGroupTag) {
  if (!m_logFile.IsOpen()) return 0;
  std::string body = m_secrets.empty() ? std::string(text, length)
                                       : MaskSecrets(std::string_view(text, length));
  if (level == 0) {
    m_logFile.Write(body.data(), body.size());  // a failed write must not stop the run
    return 1;
  }
  if (level > m_logLevel || body.empty()) return 1;
  std::string prefix = LevelPrefix(level);
  if (!noGroupTag) prefix += GroupTag(m_currentGroup);
  std::string out;
  out.reserve(body.size() + prefix.size() + 8);
  out += prefix;
  for (std::size_t i = 0; i < body.size(); ++i) {
    out += body[i];
    if (body[i] == '\n' && i + 1 < body.size()) out += prefix;
  }
  m_logFile.Write(out.data(), out.size());
  return 1;
}

int CScriptEngine::LogFormat(int level, bool noGroupTag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return WriteLog(text.data(), text.size(), level, noGroupTag ? 1 : 0);
}

void CScriptEngine::WriteStartLines() {
  if (m_startTime == 0) m_startTime = std::time(nullptr);
  std::time_t now = std::time(nullptr);
  LogFormat(4, true, "%s %s -Starting\r\n", BANNER,
            FormatLocalTime(now, "%Y-%m-%d %H:%M:%S").c_str());
  LogFormat(4, true, "%s\r\n", NetworkDescription().c_str());
  long major = 0, minor = 0;
  std::string text;
  if (OsVersion(major, minor, text)) LogFormat(4, true, "OS %ld.%ld %s\r\n", major, minor,
                                               text.c_str());
}

void CScriptEngine::WriteEndLines() {
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  if (!m_logFile.IsOpen()) return;
  std::time_t now = std::time(nullptr);
  std::int64_t elapsed = m_startTime ? static_cast<std::int64_t>(now - m_startTime) : 0;
  if (elapsed < 0) elapsed = 0;
  // The end lines hold only the program's own text: no secret mask applies, so a short secret
  // cannot disfigure them.
  std::string line = "(I)" + FormatElapsed(elapsed) + " -Script Elapsed Time\r\n" +
                     StringFormat("(I)%s %s -Ending\r\n", BANNER,
                                  FormatLocalTime(now, "%Y-%m-%d %H:%M:%S").c_str());
  m_logFile.Write(line.data(), line.size());
  // Each line reached the file as it was written; waiting for the disk here would only delay the
  // exit by whatever else the file system has pending.
  m_logFile.Close();
}
