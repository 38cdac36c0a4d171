/*
 * Takes the words of the smtp command group one at a time and gathers them into members that a
 * send works from. Dispatch stores the completion, then hands the argument to a helper. A command
 * done at once ends in Succeed, which steps the script on and returns 1; a failed one writes
 * m_errorText and returns 0 without touching the completion. Values stay set between commands, so
 * order matters: attachfile goes by the patterns and the message text given before it.
 */
#include "groups/mail/smtpgroup.h"

#include <climits>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/net/settingparse.h"
#include "groups/net/tlssetting.h"
#include "platform/nocase.h"
#include "groups/mail/smtptext.h"
#include "groups/net/transferargs.h"
#include "platform/dirsearch.h"
#include "platform/file.h"

int CSmtpGroup::Succeed() {
  m_done.Next();
  return 1;
}

// The completion is stored before a helper runs because Succeed calls Next on m_done; stored
// later, the previous command's completion would be stepped instead. Words match without regard to
// case. An empty server or domain keeps the value already set and still succeeds.
int CSmtpGroup::Dispatch(const std::string& command, const std::string& argument,
                         CCompletion done) {
  m_engine->SetTitle(BANNER);
  m_done = std::move(done);
  if (EqualsNoCase(command, "server")) {
    if (!argument.empty()) {
      m_server = argument;
      m_engine->SetRemoteHost(argument);
    }
    return Succeed();
  }
  if (EqualsNoCase(command, "to")) return SetValue(m_to, argument);
  if (EqualsNoCase(command, "from")) return SetValue(m_from, argument);
  if (EqualsNoCase(command, "cc")) return SetValue(m_cc, argument);
  if (EqualsNoCase(command, "bcc")) return SetValue(m_bcc, argument);
  if (EqualsNoCase(command, "send")) return Send();
  if (EqualsNoCase(command, "message")) return AppendMessage(argument);
  if (EqualsNoCase(command, "subject")) return SetValue(m_subject, argument);
  if (EqualsNoCase(command, "attachfile")) return AttachFile(argument);
  if (EqualsNoCase(command, "pattern")) return SetPattern(m_pattern, argument);
  if (EqualsNoCase(command, "notpattern")) return SetPattern(m_notPattern, argument);
  if (EqualsNoCase(command, "setting")) return Setting(argument);
  if (EqualsNoCase(command, "domain")) {
    if (!argument.empty()) m_domain = argument;
    return Succeed();
  }
  m_errorText->Format("Invalid SMTP command: %s", command.c_str());
  return 0;
}

// Succeeds only with the whole file. On a short read bytes keeps its full size with an unread
// tail, so callers may use it only after a 1. An empty file succeeds with empty bytes.
int CSmtpGroup::ReadWholeFile(const std::string& path, std::string& bytes) {
  CFile file;
  if (int cause = file.Open(path, CFile::modeRead)) {
    m_errorText->Format("Unable to open file %s, reason: %s", path.c_str(),
                        CScriptEngine::FileErrorReason(cause).c_str());
    return 0;
  }
  std::int64_t length = file.Length();
  bytes.clear();
  if (length > 0) bytes.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  int cause = 0;
  // One Read may give less than was asked: a 10 byte file read as 6 then 4 asks for 10, then for
  // 4. A count of zero or below ends the loop, and the check after it turns the short total into
  // an error.
  while (got < bytes.size()) {
    std::int64_t n = file.Read(bytes.data() + got, bytes.size() - got, cause);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (length < 0 || got < bytes.size()) {
    m_errorText->Format("Unable to read entire file %s", path.c_str());
    return 0;
  }
  return 1;
}

// A leading "@" names a file whose lines become one comma separated list: "c@z\r\n\r\nd@w\n" gives
// "c@z,d@w". The file goes into a local first, so a failed read leaves the old value in place.
int CSmtpGroup::SetValue(std::string& member, const std::string& argument) {
  if (argument.empty()) return Succeed();
  if (argument[0] != '@') {
    member = argument;
    return Succeed();
  }
  std::string bytes;
  if (!ReadWholeFile(argument.substr(1), bytes)) return 0;
  member = JoinLines(bytes);
  return Succeed();
}

// Adds where SetValue replaces. A typed line gets its CRLF here, but file bytes go in unchanged,
// so a file without a final line end runs on into the next line added.
int CSmtpGroup::AppendMessage(const std::string& argument) {
  if (argument.empty()) {
    m_message += "\r\n";
  } else if (argument[0] == '@') {
    std::string bytes;
    if (!ReadWholeFile(argument.substr(1), bytes)) return 0;
    m_message += bytes;
  } else {
    m_message += argument + "\r\n";
  }
  return Succeed();
}

int CSmtpGroup::AttachFile(const std::string& argument) {
  if (argument.empty()) return Succeed();
  // Text given before the first attachment goes ahead of it.
  if (!m_message.empty()) m_composer.AddTextPart();
  std::vector<SFoundFile> found = FindFiles(argument);
  if (found.empty()) {
    // A name without wildcards names one file: its absence is an error, not an empty match.
    if (argument.find_first_of("*?") == std::string::npos) {
      m_errorText->Format("Unable to attach file %s: no such file", argument.c_str());
      return 0;
    }
    m_engine->LogFormat(4, false, "No files to attach using: %s\r\n", argument.c_str());
    return Succeed();
  }
  // Directories and filtered names are passed over without an error, so a match can succeed with
  // nothing attached. When one part fails, those added before it stay in m_composer.
  for (const SFoundFile& file : found) {
    if (file.isDirectory) continue;
    if (!m_engine->PassesFilter(m_pattern, m_notPattern, file.name)) continue;
    if (m_composer.AddPart(file.path) != 0) {
      m_errorText->Format("Unable to attach file %s", file.name.c_str());
      return 0;
    }
  }
  return Succeed();
}

int CSmtpGroup::SetPattern(std::string& member, const std::string& argument) {
  if (!TakePatternList("Wildcard list", argument, member, *m_errorText)) return 0;
  return Succeed();
}

// yes or no, without regard to case; false for anything else.
static bool ReadYesNo(const std::string& value, bool& on) {
  if (EqualsNoCase(value, "yes")) {
    on = true;
  } else if (EqualsNoCase(value, "no")) {
    on = false;
  } else {
    return false;
  }
  return true;
}

// TLS names are tried first, and only a setting that is none of them is parsed here. A missing "="
// or an unknown name is ignored with success, while a bad value for a yes or no setting fails the
// command.
int CSmtpGroup::Setting(const std::string& argument) {
  switch (TakeTlsSetting(argument, m_tls, "SMTP", *m_engine, *m_errorText)) {
    case ETlsSettingStep::taken:
      return Succeed();
    case ETlsSettingStep::failed:
      return 0;
    case ETlsSettingStep::notTls:
      break;
  }
  SSetting setting = ParseSetting(argument);
  if (!setting.hasValue) return Succeed();
  bool on = false;
  if (EqualsNoCase(setting.name, "starttls")) {
    if (EqualsNoCase(setting.value, "auto")) {
      m_startTls = EStartTls::whenOffered;
    } else if (ReadYesNo(setting.value, on)) {
      m_startTls = on ? EStartTls::yes : EStartTls::no;
    } else {
      m_errorText->Format("Invalid SMTP setting (starttls=yes, no or auto): %s", argument.c_str());
      return 0;
    }
    return Succeed();
  }
  if (EqualsNoCase(setting.name, "tls") || EqualsNoCase(setting.name, "allowplainauth")) {
    if (!ReadYesNo(setting.value, on)) {
      m_errorText->Format("Invalid SMTP setting (yes or no): %s", argument.c_str());
      return 0;
    }
    (EqualsNoCase(setting.name, "tls") ? m_implicitTls : m_allowPlainAuth) = on;
    return Succeed();
  }
  if (EqualsNoCase(setting.name, "username")) {
    m_username = setting.value;
    return Succeed();
  }
  if (EqualsNoCase(setting.name, "password")) {
    m_password = setting.value;
    // Never in the log, in its own form or in the base64 form AUTH LOGIN sends.
    m_engine->AddSecret(m_password);
    m_engine->AddSecret(Base64Of(m_password));
    return Succeed();
  }
  if (EqualsNoCase(setting.name, "maxrecipientspersession")) {
    long value = ReadLong(setting.value);
    // Bounded before the cast, so it cannot overflow: -5 gives 40, and 0 stays 0, which
    // PlanDelivery treats as one recipient a transaction.
    m_maxRecipientsPerSession = value < 0 ? 40 : value > INT_MAX ? INT_MAX : static_cast<int>(value);
  } else if (EqualsNoCase(setting.name, "port")) {
    long value = ReadLong(setting.value);
    // Checked as a long, so 70000 becomes 25 rather than being cut to some other port.
    m_port = value >= 1 && value <= 65535 ? static_cast<int>(value) : 25;
    m_portSet = true;
  } else if (EqualsNoCase(setting.name, "excludeddomain")) {
    m_excludedDomain = setting.value;
  }
  return Succeed();
}
