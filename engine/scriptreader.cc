// Opening the script and the log, reading and parsing command lines, variable rewriting and
// labels.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "engine/grouptable.h"
#include "engine/linesecret.h"
#include "engine/scriptengine.h"
#include "platform/linetext.h"
#include "platform/currentdir.h"
#include "platform/nocase.h"

namespace {

// The word of the group that holds the tokens' values (the group table has exactly one).
const char* ValuesWord() {
  const SGroupRow* row = FindGroupRole(kRoleValues);
  return row ? row->word : "";
}

int GroupId(const std::string& word) {
  const SGroupRow* row = FindGroupWord(word);
  return row ? row->id : 0;
}

// A refused line as an error text shows it: without the value of a password line.
std::string ShownLine(const std::string& line) {
  SLineSecret found = FindLineSecretOfLine(line);
  return found.Found() ? line.substr(0, found.at) + CSecretMask::kMask : line;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where an option's value ends: at "-", a character from "1".."5", "J" or "L".."\x7f", ":".
bool IsValueEnd(const std::string& tail, std::size_t i) {
  if (i + 2 >= tail.size() || tail[i] != '-' || tail[i + 2] != ':') return false;
  unsigned char c = static_cast<unsigned char>(tail[i + 1]);
  return (c >= '1' && c <= '5') || c == 'J' || (c >= 'L' && c <= 127);
}

// -1: to -5: values, -L: the log, -J: the JSON lines, -M: the metrics file.
bool IsOption(const std::string& tail, std::size_t i) {
  if (i + 2 >= tail.size() || tail[i] != '-' || tail[i + 2] != ':') return false;
  char c = tail[i + 1];
  return (c >= '1' && c <= '5') || c == 'L' || c == 'J' || c == 'M';
}

bool IsValueOption(char which) { return which >= '1' && which <= '5'; }


constexpr std::size_t kReadChunk = 64 * 1024;

// After the sharing text of a log another run holds: who holds it, with its process id when
// /proc/locks tells it.
std::string HeldLogText(int cause, const std::string& log, const std::string& script,
                        bool ownLog) {
  if (cause != 11) return std::string();
  struct stat logInfo {}, scriptInfo {};
  // A log named as the script itself is held by this run's own reading of it.
  if (::stat(log.c_str(), &logInfo) == 0 && ::stat(script.c_str(), &scriptInfo) == 0 &&
      logInfo.st_dev == scriptInfo.st_dev && logInfo.st_ino == scriptInfo.st_ino) {
    return std::string();
  }
  std::string text = ownLog ? "; another run of this script holds the log"
                            : "; another run holds the log";
  if (int pid = LockHolderOf(log)) text += StringFormat(" (process %d)", pid);
  return text;
}

}  // namespace

int CScriptEngine::FileExists(const std::string& path) { return FileExistsAt(path) ? 1 : 0; }

TextSpans CScriptEngine::CommandLineValues(const std::string& tail) {
  TextSpans spans;
  for (std::size_t i = 0; i < tail.size();) {
    if (!IsOption(tail, i)) {
      ++i;
      continue;
    }
    std::size_t start = i + 3, end = start;
    while (end < tail.size() && !IsValueEnd(tail, end)) ++end;
    if (IsValueOption(tail[i + 1]) && end > start) spans.push_back({start, end - start});
    i = end;
  }
  return spans;
}

void CScriptEngine::SetEnvironmentValues(const std::string (&values)[5]) {
  for (int i = 0; i < 5; ++i) m_environmentValues[i] = values[i];
}

int CScriptEngine::OpenScript(const std::string& tail, CErrorText& errorText) {
  if (tail.size() > MAX_TAIL) {
    errorText.Format("Unable to open script file %s, reason: %s", tail.c_str(),
                     FileErrorText(3));
    return 0;
  }
  std::string logName, jsonName, metricsName;
  std::size_t pathEnd = std::string::npos;
  bool valueTooLong = false;
  std::vector<std::pair<int, std::string>> values;  // in the order of the tail
  bool given[5] = {false, false, false, false, false};
  int brokenValue = 0;  // the first value that holds a line break
  for (std::size_t i = 0; i < tail.size();) {
    if (!IsOption(tail, i)) {
      ++i;
      continue;
    }
    if (i > 0 && pathEnd == std::string::npos) pathEnd = i;
    char which = tail[i + 1];
    std::size_t start = i + 3, end = start;
    while (end < tail.size() && !IsValueEnd(tail, end)) ++end;
    std::string value = tail.substr(start, end - start);
    if (end < tail.size() && !value.empty() && value.back() == ' ') value.pop_back();
    if (value.size() > MAX_PATH_TEXT) valueTooLong = true;
    if (!value.empty() && !valueTooLong) {
      if (which == 'L') {
        logName = value;
      } else if (which == 'J') {
        jsonName = value;
      } else if (which == 'M') {
        metricsName = value;
      } else {
        int number = which - '0';
        if (HoldsLineBreakOrNul(value) && !brokenValue) brokenValue = number;
        values.emplace_back(number, value);
        given[number - 1] = true;
      }
    }
    i = end;
  }
  std::string path = tail.substr(0, pathEnd);
  if (pathEnd != std::string::npos && !path.empty() && path.back() == ' ') path.pop_back();
  // A run that cannot start is an outcome too: its end is recorded where these point.
  m_scriptPath = FullPath(path);
  m_record.SetJsonLinesPath(jsonName);
  m_record.SetMetricsPath(metricsName);
  for (const SGroupRow& row : GroupTable()) {
    if (!row.transfers.empty()) m_record.AddGroup(row.word);
  }

  if (path.size() > MAX_PATH_TEXT || valueTooLong) {
    errorText.Format("Unable to open script file %s, reason: %s", path.c_str(), FileErrorText(3));
    return 0;
  }
  // The command line wins over the environment.
  std::string envName;
  for (int i = 0; i < 5; ++i) {
    const std::string& value = m_environmentValues[i];
    if (given[i] || value.empty()) continue;
    if (value.size() > MAX_PATH_TEXT) {
      errorText.Format("The value of ORVEX_%d is longer than %zu characters", i + 1,
                       MAX_PATH_TEXT);
      return 0;
    }
    if (HoldsLineBreakOrNul(value) && envName.empty()) envName = StringFormat("ORVEX_%d", i + 1);
    values.emplace(values.begin(), i + 1, value);
  }
  // A line break would end the command line the value is put into, and the rest would be lost.
  if (brokenValue) {
    errorText.Format("The command-line value -%d: holds CR, LF or NUL and is refused",
                     brokenValue);
    return 0;
  }
  if (!envName.empty()) {
    errorText.Format("The value of %s holds CR, LF or NUL and is refused", envName.c_str());
    return 0;
  }
  struct stat info {};
  int cause = 0;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    cause = 5;  // a folder opens for reading on Linux but is no script
  } else {
    cause = m_scriptFile.Open(path, CFile::modeRead | CFile::shareDenyWrite);
  }
  if (cause != 0) {
    errorText.Format("Unable to open script file %s, reason: %s", path.c_str(),
                     FileErrorReason(cause).c_str());
    return 0;
  }
  m_readBuffer.clear();
  m_readPos = 0;
  m_scriptEof = false;
  struct stat opened {};
  m_scriptSeekable = ::fstat(m_scriptFile.Fd(), &opened) == 0 && S_ISREG(opened.st_mode);
  // A pipe cannot be read twice: looking ahead for secrets would swallow the whole script.
  if (m_scriptSeekable) ScanScriptSecrets();
  // Each goes to the head, so later options run first.
  for (const auto& [number, value] : values) {
    // A value from the environment is where secrets are handed over: it is masked wherever it
    // stands. One from the command line is, when a password line uses it.
    if (m_secretTokens.cl[number - 1] || !given[number - 1]) AddSecret(value);
    // The value is taken as given: a token inside it is no variable.
    QueueFrontLiteral(StringFormat("%s.cl%d %s", ValuesWord(), number, value.c_str()));
    m_clGiven[number - 1] = 1;
  }

  m_logEnd = 0;
  if (logName.empty()) {
    std::string name = path + ".log";
    cause = name.size() > MAX_LOG_NAME
                ? 3
                : m_logFile.Open(name, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite);
    if (cause != 0) {
      m_scriptFile.Close();
      errorText.Format("Unable to create log file %s, reason: %s%s", name.c_str(),
                       FileErrorReason(cause).c_str(), HeldLogText(cause, name, path, true).c_str());
      return 0;
    }
  } else {
    cause = logName.size() > MAX_LOG_NAME
                ? 3
                : m_logFile.Open(logName, CFile::modeCreate | CFile::modeNoTruncate |
                                              CFile::modeWrite | CFile::shareDenyWrite);
    if (cause == 0) cause = m_logFile.Seek(0, SEEK_END, &m_logEnd);
    if (cause != 0) {
      m_logFile.Close();
      m_scriptFile.Close();
      errorText.Format("Unable to create or open log file %s, reason: %s%s", logName.c_str(),
                       FileErrorReason(cause).c_str(), HeldLogText(cause, logName, path, false).c_str());
      return 0;
    }
  }
  m_startTime = std::time(nullptr);
  return 1;
}

// One line without its line end; false at the end of the script. A CR before the LF is dropped
// only when it is a CR. An over-long line is consumed whole and reported through tooLong.
bool CScriptEngine::ReadScriptLine(std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  if (!m_scriptFile.IsOpen()) return false;
  bool gotAny = false;
  for (;;) {
    if (m_readPos >= m_readBuffer.size()) {
      if (m_scriptEof) break;
      m_readBuffer.resize(kReadChunk);
      int cause = 0;
      std::int64_t got = m_scriptFile.Read(m_readBuffer.data(), kReadChunk, cause);
      if (got <= 0) {
        m_readBuffer.clear();
        m_readPos = 0;
        m_scriptEof = true;
        break;
      }
      m_readBuffer.resize(static_cast<std::size_t>(got));
      m_readPos = 0;
    }
    const char* begin = m_readBuffer.data() + m_readPos;
    std::size_t avail = m_readBuffer.size() - m_readPos;
    const void* lf = std::memchr(begin, '\n', avail);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : avail;
    gotAny = true;
    if (line.size() + take > MAX_LINE + 1) {
      tooLong = true;
      std::size_t room = MAX_LINE + 1 > line.size() ? MAX_LINE + 1 - line.size() : 0;
      line.append(begin, std::min(room, take));
    } else {
      line.append(begin, take);
    }
    m_readPos += take;
    if (lf) {
      ++m_readPos;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
  }
  if (line.size() > MAX_LINE) tooLong = true;
  return gotAny;
}

// A line with a variable token becomes a prompt command that substitutes it. Only text from
// scanFrom on is looked at, so inserted values are never scanned again.
std::string CScriptEngine::Rewrite(const std::string& line, std::size_t scanFrom,
                                   std::size_t& newScanFrom) {
  newScanFrom = 0;
  if (scanFrom == std::string::npos || scanFrom >= line.size()) return line;
  std::size_t p = line.find('%', scanFrom);
  if (p == std::string::npos || line.find('%', p + 1) == std::string::npos) return line;
  auto at = [&](std::size_t i) { return i < line.size() ? line[i] : '\0'; };
  std::string wrapped;
  if (at(p + 1) == 'P' || at(p + 1) == 'p') {
    // Only the "P" and the digit are tested, but all nine characters must lie within the line.
    if (p + 8 >= line.size()) return line;
    char digit = at(p + 7);
    int number = IsDigit(digit) ? digit - '0' : 0;
    if (number < 1 || number > 3) return line;
    wrapped = StringFormat("%s.expand%d ", ValuesWord(), number);
  } else if (at(p + 2) == '%') {
    char digit = at(p + 1);
    int number = IsDigit(digit) ? digit - '0' : 0;
    if (number < 1 || number > 5 || !m_clGiven[number - 1]) return line;
    wrapped = StringFormat("%s.expandcl%d ", ValuesWord(), number);
  } else {
    return line;
  }
  newScanFrom = scanFrom;
  return wrapped + line;
}

int CScriptEngine::NextCommand() {
  const bool automation = IsAutomation();
  if (!automation) {
    m_command.clear();
    m_argument.clear();
  }
  std::string line;
  std::size_t scanFrom = 0;
  TextSpans pendingSecrets;
  for (;;) {
    SPendingLine pending;
    bool tooLong = false;
    if (m_list.TakeFirst(pending)) {
      line = std::move(pending.text);
      scanFrom = pending.scanFrom;
      pendingSecrets = std::move(pending.secrets);
    } else if (automation) {
      if (!m_automationPending || !*m_automationPending) return GROUP_NONE;
      *m_automationPending = 0;
      line = std::move(m_automationLine);
      m_automationLine.clear();
      scanFrom = 0;
    } else {
      if (!ReadScriptLine(line, tooLong)) return GROUP_NONE;
      scanFrom = 0;
    }
    // A script line ends at a NUL; a line of peer data is kept whole so that its handler
    // refuses it instead of acting on a shortened name.
    std::size_t nul = line.find('\0');
    if (nul != std::string::npos && scanFrom != std::string::npos) line.resize(nul);
    if (tooLong || line.size() > MAX_LINE) {
      m_errorText.Format("Invalid script command: %s", ShownLine(line.substr(0, MAX_LINE)).c_str());
      return GROUP_REJECTED;
    }
    if (line.empty() || line[0] == ' ' || line[0] == ':' || line[0] == ';') continue;
    break;
  }

  const bool literal = scanFrom == std::string::npos;
  std::size_t argumentScanFrom = 0;
  const std::size_t readLength = line.size();
  line = Rewrite(line, scanFrom, argumentScanFrom);
  const std::size_t wrapShift = line.size() - readLength;
  if (line.size() > MAX_LINE) {
    m_errorText.Format("Invalid script command: %s", ShownLine(line.substr(0, MAX_LINE)).c_str());
    return GROUP_REJECTED;
  }

  std::size_t dot = line.find('.');
  if (dot == std::string::npos) {
    m_errorText.Format("Invalid script command: %s", ShownLine(line).c_str());
    return GROUP_REJECTED;
  }
  std::string groupWord = line.substr(0, dot);
  int group = GroupId(groupWord);
  if (group == 0) {
    m_errorText.Format("Invalid command group specified in script: %s", groupWord.c_str());
    return GROUP_REJECTED;
  }
  std::size_t blank = line.find(' ', dot + 1);
  std::string command =
      line.substr(dot + 1, blank == std::string::npos ? std::string::npos : blank - dot - 1);
  if (command.size() < 2 || command.size() > MAX_COMMAND) {
    m_errorText.Format("Invalid script command: %s", ShownLine(line).c_str());
    return GROUP_REJECTED;
  }
  std::string argument;
  if (blank != std::string::npos) {
    argument = line.substr(blank + 1);
    if (!literal) {
      std::size_t cr = argument.find('\r');
      if (cr != std::string::npos) argument.resize(cr);
      std::size_t keep = argument.size();
      while (keep > 1 && argument[keep - 1] == ' ') --keep;
      argument.resize(keep);
    }
  }
  m_command = command;
  m_argument = argument;
  m_scanFrom = argumentScanFrom;
  m_currentGroup = group;

  // The parsed line as logged: "%s %s" of the command word and the argument, with the secret
  // value of a password line and every substituted secret masked.
  std::string shown = command + " " + argument;
  TextSpans values;
  m_argumentSecrets.clear();
  for (STextSpan span : pendingSecrets) {
    span.at += wrapShift;
    if (span.at < dot + 1) continue;
    span.at -= dot + 1;
    if (span.at >= shown.size()) continue;
    span.length = std::min(span.length, shown.size() - span.at);
    values.push_back(span);
    if (span.at > command.size()) {
      m_argumentSecrets.push_back({span.at - command.size() - 1, span.length});
    }
  }
  // Only an argument long enough to be unlikely by chance is looked for in other texts.
  {
    std::lock_guard<std::recursive_mutex> lock(m_logMutex);
    m_echoArgument.clear();
    m_echoSecrets.clear();
    if (!m_argumentSecrets.empty() && argument.size() >= CSecretMask::kAnywhere) {
      m_echoArgument = argument;
      m_echoSecrets = m_argumentSecrets;
    }
  }
  SLineSecret carried = FindLineSecret(group, shown, &m_secretTokens);
  if (carried.Found()) {
    AddSecret(carried.secret);
    values.push_back({carried.at, shown.size() - carried.at});
    // A tab after the command word leaves the value in the word itself, which an error text
    // names: it goes on without it.
    if (carried.at < command.size()) m_command = command.substr(0, carried.at) + CSecretMask::kMask;
  }
  shown += "\r\n";
  WriteLogMasked(shown, 5, false, values);
  NoteTransferStart();
  return group;
}

void CScriptEngine::ScanScriptSecrets() {
  std::string line;
  bool tooLong = false;
  while (ReadScriptLine(line, tooLong)) {
    std::size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (line.empty() || line[0] == ' ' || line[0] == ':' || line[0] == ';') continue;
    SLineSecret found = FindLineSecretOfLine(line);
    // A literal password is a secret from the start; a token's value is one once it is known.
    if (found.Found() && !MarkSecretTokens(found.secret, m_secretTokens)) AddSecret(found.secret);
  }
  m_scriptFile.Seek(0, SEEK_SET);
  m_readBuffer.clear();
  m_readPos = 0;
  m_scriptEof = false;
}

int CScriptEngine::FindLabel(const std::string& label) {
  if (!m_scriptFile.IsOpen()) return 0;
  if (!m_scriptSeekable) return -1;
  m_scriptFile.Seek(0, SEEK_SET);
  m_readBuffer.clear();
  m_readPos = 0;
  m_scriptEof = false;
  std::string line;
  bool tooLong = false;
  while (ReadScriptLine(line, tooLong)) {
    if (line.empty() || line[0] != ':') continue;
    // Blanks after the name belong to no label, as they belong to no argument of a goto.
    std::string_view name = std::string_view(line).substr(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (EqualsNoCase(name, label)) {
      return 1;
    }
  }
  return 0;
}

void CScriptEngine::QueueFront(const std::string& line, std::size_t scanFrom) {
  m_list.QueueFront(line, scanFrom);
}
void CScriptEngine::QueueFront(const std::string& line, std::size_t scanFrom, TextSpans secrets) {
  m_list.QueueFront(line, scanFrom, std::move(secrets));
}
void CScriptEngine::QueueBack(const std::string& line, std::size_t scanFrom) {
  m_list.QueueBack(line, scanFrom);
}
void CScriptEngine::QueueFrontLiteral(const std::string& line) {
  m_list.QueueFront(line, std::string::npos);
}
void CScriptEngine::QueueBackLiteral(const std::string& line) {
  m_list.QueueBack(line, std::string::npos);
}
int CScriptEngine::RemoveQueued(const std::string& line) { return m_list.RemoveQueued(line); }
void CScriptEngine::ClearQueue() { m_list.ClearQueue(); }
