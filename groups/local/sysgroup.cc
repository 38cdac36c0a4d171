// The sys group's dispatch, flow control (goto, the error label), settings, stored values,
// time stamps and hide. File sets live in sysfiles.cc, programs and the sound in
// sysprograms.cc.



#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/local/settingparse.h"
#include "groups/local/sysgroup.h"
#include "platform/currentdir.h"
#include "platform/messageloop.h"
#include "platform/timefmt.h"
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

}  // namespace

// The start time is preset here, so logendtime without an earlier logstarttime measures from the
// creation of the group.
CSysGroup::CSysGroup() : m_destinationPath(CurrentDirectory()), m_startTime(std::time(nullptr)) {}

// The Automation flag is taken once, here, and Dispatch and LogTimes rely on it to refuse
// commands. Without a dialog it is 0, so nothing is refused.
int CSysGroup::Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) {
  CGroupHandler::Attach(errorText, engine, dialog);
  m_automation = dialog && dialog->IsAutomation() ? 1 : 0;
  return 1;
}

// Completes the command at work through the stored completion. The 1 tells Dispatch's caller that
// the command was accepted; paths that return 0 set the error text instead and leave the
// completion alone.
int CSysGroup::Succeed() {
  m_done.Next();
  return 1;
}

int CSysGroup::Refused(const char* command) {
  m_errorText->Format("sys.%s is not valid through Automation", command);
  return 0;
}

int CSysGroup::Dispatch(const std::string& command, const std::string& argument,
                            CCompletion done) {
  // Stored before any branch runs, because a file set may finish in a later loop task, long after
  // Dispatch has returned.
  m_done = std::move(done);
  m_engine->SetTitle(BANNER);
  if (EqualsNoCase(command, "goto")) {
    if (m_automation) return Refused("goto");
    return Goto(argument);
  }
  if (EqualsNoCase(command, "erase")) return FileSet(EFileOp::kErase, argument);
  if (EqualsNoCase(command, "onerrorgoto")) {
    if (m_automation) return Refused("onerrorgoto");
    // The label is not looked up here. That happens when the queued sys.goto runs, so a misspelt
    // label shows up only after an error. An empty argument switches the jump off.
    m_errorLabel = argument;
    return Succeed();
  }
  if (EqualsNoCase(command, "setting")) return Setting(argument);
  if (EqualsNoCase(command, "move")) return FileSet(EFileOp::kMove, argument);
  if (EqualsNoCase(command, "copy")) return FileSet(EFileOp::kCopy, argument);
  if (EqualsNoCase(command, "destinationpath")) {
    // A short argument (such as "." or a drive-like "c:") selects the current directory;
    // "/" alone is the root.
    m_destinationPath = argument.size() < 3 && argument != "/" ? CurrentDirectory() : argument;
    return Succeed();
  }
  if (EqualsNoCase(command, "pattern") || EqualsNoCase(command, "notpattern")) {
    // A list of exactly the maximum length is accepted. A longer one fails before the assignment,
    // so the previous list stays in force.
    if (argument.size() > MAX_PATTERN_LIST) {
      m_errorText->Format("Wildcard list longer than %zu characters: %s", MAX_PATTERN_LIST,
                          argument.c_str());
      return 0;
    }
    (EqualsNoCase(command, "pattern") ? m_pattern : m_notPattern) = argument;
    return Succeed();
  }
  if (EqualsNoCase(command, "run")) return Run(argument);
  if (EqualsNoCase(command, "runsync32")) return RunSync(argument);
  if (EqualsNoCase(command, "logstarttime") || EqualsNoCase(command, "logendtime") ||
      EqualsNoCase(command, "logtime")) {
    return LogTimes(command);
  }
  if (EqualsNoCase(command, "playsound")) return PlaySound(argument);
  if (EqualsNoCase(command, "hide")) {
    m_engine->HideWindow();
    return Succeed();
  }
  m_errorText->Format("Invalid SYS command: %s", command.c_str());
  return 0;
}

int CSysGroup::Goto(const std::string& label) {
  const int found = m_engine->FindLabel(label);
  // A negative result means the script cannot be searched at all, zero that the label was not
  // found; each gets its own message.
  if (found < 0) {
    m_errorText->Format("Unable to find script label: %s, reason: labels need a seekable "
                        "script file, and this script is read from a pipe", label.c_str());
    return 0;
  }
  if (found == 0) {
    m_errorText->Format("Unable to find script label: %s", label.c_str());
    return 0;
  }
  m_engine->SetStatusText("Shifting script focus");
  m_engine->LogFormat(4, false, "Script focus shifted to label: %s\r\n", label.c_str());
  return Succeed();
}

// Returns 1 when a jump to the error label was queued, 0 when the error has to stand. The count
// falls with each jump: from the initial 3 it goes to 2, 1 and then -1, so three errors jump and
// the fourth does not. Zero matches neither branch and therefore never runs out.
int CSysGroup::QueueErrorLabel() {
  if (m_errorLabel.empty()) return 0;
  if (m_errorLabelRepeats < 0) return 0;
  if (m_errorLabelRepeats == 1) {
    // The last permitted jump ends at -1, since counting down to 0 would mean no limit.
    m_errorLabelRepeats = -1;
  } else if (m_errorLabelRepeats > 1) {
    --m_errorLabelRepeats;
  }
  // Queued at the front so that it runs ahead of the commands still pending, and by the same route
  // as a goto in the script.
  m_engine->QueueFront("sys.goto " + m_errorLabel);
  return 1;
}

int CSysGroup::Setting(const std::string& argument) {
  SSetting setting = ParseSetting(argument);
  if (!setting.hasValue) {
    // Only the bare name switches this on: "silent=yes" has a value, matches no branch below and
    // changes nothing, while "silent =yes" parses as bare and works.
    if (EqualsNoCase(setting.name, "silent")) m_engine->m_silent = 1;
  } else if (EqualsNoCase(setting.name, "errorlabelrepeats")) {
    m_errorLabelRepeats = ErrorLabelRepeatsValue(setting.value);
  } else if (EqualsNoCase(setting.name, "loglevel")) {
    m_engine->SetLogLevel(LogLevelValue(setting.value));
  } else if (EqualsNoCase(setting.name, "runsync32wait")) {
    m_runWaitMs = RunWaitMsValue(setting.value);
  } else if (EqualsNoCase(setting.name, "nettimeout")) {
    m_engine->SetNetTimeoutSeconds(NetTimeoutValue(setting.value));
  } else if (EqualsNoCase(setting.name, "runstyle")) {
    m_runStyle = RunStyleValue(setting.value);
  }
  // Unknown names also end here, so an unrecognised setting is ignored and the script goes on.
  return Succeed();
}

int CSysGroup::LogTimes(const std::string& command) {
  const bool start = EqualsNoCase(command, "logstarttime");
  const bool end = EqualsNoCase(command, "logendtime");
  if (m_automation) return Refused(start ? "logstarttime" : end ? "logendtime" : "logtime");
  // One reading of the clock serves both the stamp and the elapsed time, so the logged lines
  // agree.
  std::time_t now = std::time(nullptr);
  std::string stamp = FormatLocalTime(now, kTimeFormat);
  if (start) {
    m_startTime = now;
    m_engine->LogFormat(4, false, "%s -Start Time\r\n", stamp.c_str());
  } else if (end) {
    m_engine->LogFormat(4, false, "%s -End Time\r\n", stamp.c_str());
    // This is wall-clock time, which can be set back between the two commands; a negative
    // difference is logged as zero.
    std::int64_t elapsed = static_cast<std::int64_t>(now - m_startTime);
    m_engine->LogFormat(4, false, "%s -Elapsed Time\r\n",
                        FormatElapsed(elapsed < 0 ? 0 : elapsed).c_str());
  } else {
    m_engine->LogFormat(4, false, "%s -Time\r\n", stamp.c_str());
  }
  return Succeed();
}
