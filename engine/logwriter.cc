// The engine's life (construction wires the trace, destruction writes the end lines) and the
// log: level prefixes, group tags, the level filter and the secret mask.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "engine/grouptable.h"
#include "engine/linesecret.h"
#include "engine/logtag.h"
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

thread_local int t_tagGroup = 0;

}  // namespace

CLogTagScope::CLogTagScope(int group) : m_previous(t_tagGroup) { t_tagGroup = group; }

CLogTagScope::~CLogTagScope() { t_tagGroup = m_previous; }

int CLogTagScope::Group() { return t_tagGroup; }

CScriptEngine::CScriptEngine(CTransferMeter::Clock clock) : m_meter(m_display, std::move(clock)) {
  m_list.SetTrace([this](const char* format, const SPendingLine& line) {
    if (!m_debug) return;
    // A queued line may carry a secret that no parsed line has shown yet.
    SLineSecret carried = FindLineSecretOfLine(line.text, &m_secretTokens);
    AddSecret(carried.secret);
    TextSpans values = line.secrets;
    if (carried.Found()) values.push_back({carried.at, line.text.size() - carried.at});
    // The format holds one %s, for the line: the text around it is the program's own.
    std::string_view whole(format);
    std::size_t hole = whole.find("%s");
    std::string text(whole.substr(0, hole));
    for (STextSpan& value : values) value.at += text.size();
    text += line.text;
    if (hole != std::string_view::npos) text += whole.substr(hole + 2);
    WriteLogMasked(text, 6, true, values);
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
  m_mask.Add(secret);
}

bool CScriptEngine::IsSecret(const std::string& value) const {
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  return m_mask.Contains(value);
}

std::string CScriptEngine::MaskSecrets(std::string_view text, const TextSpans& values) const {
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  if (m_echoArgument.empty()) return m_mask.Masked(text, values);
  TextSpans all = values;
  AddEchoedValues(text, all);
  return m_mask.Masked(text, all);
}

void CScriptEngine::AddEchoedValues(std::string_view text, TextSpans& values) const {
  if (m_echoArgument.empty() || text.size() < m_echoArgument.size()) return;
  std::boyer_moore_horspool_searcher searcher(m_echoArgument.begin(), m_echoArgument.end());
  for (auto it = text.begin();;) {
    auto found = std::search(it, text.end(), searcher);
    if (found == text.end()) break;
    std::size_t at = static_cast<std::size_t>(found - text.begin());
    for (const STextSpan& secret : m_echoSecrets) values.push_back({at + secret.at, secret.length});
    it = found + static_cast<std::ptrdiff_t>(m_echoArgument.size());
  }
}

std::size_t CScriptEngine::SafeLogCut(std::string_view text, std::size_t& overlap) const {
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  overlap = std::max(m_mask.Overlap(), m_echoArgument.size());
  std::size_t cut = m_mask.SafeCut(text);
  // A repeat of the argument the end may cut holds values masked only once it is whole: the
  // longest end of the text that begins one stays for the next piece.
  if (m_echoArgument.empty()) return cut;
  for (std::size_t n = std::min(m_echoArgument.size() - 1, text.size()); n > 0; --n) {
    if (text.compare(text.size() - n, n, m_echoArgument, 0, n) == 0) {
      return std::min(cut, text.size() - n);
    }
  }
  return cut;
}

std::string CScriptEngine::MaskLogPiece(std::string_view text, std::size_t from,
                                        std::size_t to) const {
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  TextSpans values;
  AddEchoedValues(text, values);
  std::string out;
  m_mask.MaskPiece(text, from, to, values, out);
  return out;
}

int CScriptEngine::WriteLog(const char* text, std::size_t length, int level, int noGroupTag) {
  if (IsAutomation()) return 1;
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  return WriteLogLocked(std::string_view(text, length), level, noGroupTag, {});
}

int CScriptEngine::WriteLogMasked(std::string_view text, int level, bool noGroupTag,
                                  const TextSpans& values) {
  if (IsAutomation()) return 1;
  std::lock_guard<std::recursive_mutex> lock(m_logMutex);
  return WriteLogLocked(text, level, noGroupTag ? 1 : 0, values);
}

int CScriptEngine::WriteLogLocked(std::string_view text, int level, int noGroupTag,
                                  const TextSpans& values) {
  if (!m_logFile.IsOpen()) return 0;
  // Masking costs a pass over the text: only lines that are written pay it.
  if (level != 0 && (level > m_logLevel || text.empty())) return 1;
  if (m_logFailed) return 1;
  if (level == 0) {
    TextSpans all = values;
    AddEchoedValues(text, all);
    WriteToLog(m_mask.Masked(text, all));
    return 1;
  }
  std::string prefix = LevelPrefix(level);
  if (!noGroupTag) prefix += GroupTag(t_tagGroup != 0 ? t_tagGroup : m_currentGroup.load());
  std::string body;
  if (!m_echoArgument.empty()) {
    TextSpans all = values;
    AddEchoedValues(text, all);
    m_mask.Mask(text, all, body);
    text = body;
  } else if (!m_mask.NoneAnywhere() || !values.empty()) {
    m_mask.Mask(text, values, body);
    text = body;
  }
  // The whole call becomes one write: every line of the text carries the prefix.
  std::string out;
  out.reserve(text.size() + prefix.size() + 8);
  out += prefix;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos || lf + 1 == text.size()) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, lf + 1 - pos));
    out += prefix;
    pos = lf + 1;
  }
  WriteToLog(out);
  return 1;
}

// A log that cannot be written is said once; the run goes on without it and keeps its exit code.
// What a failed write left of its lines (a full disk takes a part) is cut off again, so the log
// ends with the last whole write.
void CScriptEngine::WriteToLog(const std::string& bytes) {
  if (m_logFailed) return;
  int cause = m_logFile.Write(bytes.data(), bytes.size());
  if (cause == 0) {
    m_logEnd += static_cast<std::int64_t>(bytes.size());
    return;
  }
  m_logFailed = true;
  if (::ftruncate(m_logFile.Fd(), static_cast<off_t>(m_logEnd)) != 0) {
    // The log keeps the part; the warning below still says it is incomplete.
  }
  std::string warning = StringFormat("Warning: the log %s could not be written: %s; the run goes "
                                     "on without it\n",
                                     m_logFile.Path().c_str(), FileErrorReason(cause).c_str());
  ssize_t ignored = ::write(STDERR_FILENO, warning.data(), warning.size());
  (void)ignored;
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
  WriteToLog(line);
  // Each line reached the file as it was written; waiting for the disk here would only delay the
  // exit by whatever else the file system has pending.
  m_logFile.Close();
}
