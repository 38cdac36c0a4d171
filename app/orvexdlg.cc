/*
 * Steps a run through the message loop. A start method gets the first step under way, Run turns
 * the loop, and OnMessage hands each WM_SCRIPT_STEP to OnScriptStep. STEP_NEXT takes a command
 * from the engine and dispatches it to its group's handler, made on first use, with a completion
 * that posts the step to follow. In automation mode the same steps serve one bus call at a time:
 * m_busy, m_failed and m_cancelled carry its outcome, and the loop is ended by EndAutomation
 * instead of STEP_EXIT.
 */
#include "app/orvexdlg.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/grouptable.h"

namespace {

// Gives an empty string for an unknown group, so the result can always be passed to a %s format.
const char* GroupName(int group) {
  const SGroupRow* row = FindGroup(group);
  return row ? row->word : "";
}

constexpr unsigned kStartDelayMs = 500;

}  // namespace

COrvexDlg::COrvexDlg(HandlerFactory factory, ErrorReporter reporter, CTransferMeter::Clock clock)
    : m_startTimer(m_loop, [this] { PostStep(STEP_INIT); }),
      m_resolver(m_loop),
      m_opener(m_loop),
      m_engine(std::move(clock)),
      m_factory(std::move(factory)),
      m_reporter(std::move(reporter)),
      m_completions([this](int step) { PostStep(step); }, &m_engine.m_errorText) {
  m_loop.SetSink(this);
  m_opener.SetPolicy({[this] { return m_engine.NetTimeoutMs(); },
                      [this](const SConnectNote& note) { LogConnectNote(note); }});
  // The engine gets the addresses of these flags, not their values, so they must live as long as
  // it uses them.
  m_engine.Wire(&m_automationPending, &m_busy, &m_automation);
  m_engine.SetTitle(BANNER);
  m_engine.m_errorText.Clear();
}

// Handlers go first, while the engine, loop and other members they were attached to still exist.
COrvexDlg::~COrvexDlg() { DestroyHandlers(); }

// Which address each connect reached, and why one before it was passed over; the text of a
// connect that failed at every address is the handler's.
void COrvexDlg::LogConnectNote(const SConnectNote& note) {
  const std::string where = note.address.Text() + " port " + std::to_string(note.address.Port());
  if (note.failed == nullptr) {
    m_engine.LogFormat(note.purpose == EStreamPurpose::control ? 4 : 6, false,
                       "Connected to %s\r\n", where.c_str());
  } else if (note.more) {
    m_engine.LogFormat(4, false, "%s: %d, %s; trying the next address\r\n", where.c_str(),
                       CScriptEngine::SocketLogNumber(note.failed->code),
                       CScriptEngine::SocketErrorText(note.failed->code));
  }
}

void COrvexDlg::StartScript(const std::string& tail) {
  // No script means a dismissed choice: it takes the cancel path and ends with 701, silenced so
  // that no error is reported.
  if (tail.empty()) {
    m_engine.m_silent = 1;
    PostStep(STEP_CANCEL);
    return;
  }
  PostStep(m_engine.OpenScript(tail, m_engine.m_errorText) ? STEP_INIT : STEP_ERROR);
}

void COrvexDlg::StartChosenScript(const std::string& path) {
  if (m_engine.OpenScript(path, m_engine.m_errorText)) {
    // STEP_INIT comes from the timer after 500 ms here, whereas StartScript posts it at once.
    m_startTimer.StartOnce(kStartDelayMs);
  } else {
    PostStep(STEP_ERROR);
  }
}

void COrvexDlg::StartAutomation() {
  m_automation = 1;
  PostStep(STEP_INIT);
}

int COrvexDlg::Run() {
  int code = m_loop.Run();
  if (!m_automation) {
    // A cancel is recorded under a fixed text, because code 701 does not come with an error text
    // of its own; code 0 passes null for no error.
    std::string error = code == 701 ? std::string("Script Cancelled") : m_engine.m_errorText.Text();
    m_engine.RecordRunEnd(code, code == 0 ? nullptr : &error);
  }
  return code;
}

bool COrvexDlg::BeginAutomationCall(const std::string& line) {
  if (m_failed) {
    // A failure that came while no call waited (a server closing an idle connection) is this
    // call's answer, once; a cancel answers every call.
    if (!m_cancelled) EndAutomationCall();
    return false;
  }
  // Line and flags are set before the step is posted, so OnStepNext finds them in place when the
  // loop delivers it.
  m_engine.PlaceAutomationLine(line);
  m_busy = 1;
  m_automationPending = 1;
  PostStep(STEP_NEXT);
  return true;
}

bool COrvexDlg::EndAutomationCall() {
  m_busy = 0;
  // A call that failed on a line left over from an earlier one never read its own line.
  m_automationPending = 0;
  m_engine.PlaceAutomationLine(std::string());
  if (!m_failed) return true;
  // An ordinary failure is used up by this one answer, and the next call starts afresh. After a
  // cancel m_failed stays set, so BeginAutomationCall goes on refusing.
  if (!m_cancelled) m_failed = 0;
  m_engine.ResetTransferDisplay();
  m_engine.SetRemoteHost(std::string());
  m_engine.SetStatusText(std::string());
  return false;
}

void COrvexDlg::EndAutomation(int code) {
  m_completions.Invalidate();
  // A second call, or one after the run has ended, stops here, so the first exit code stands.
  if (m_exited) return;
  m_exited = true;
  DestroyHandlers();
  m_loop.Quit(code);
}

void COrvexDlg::WatchSignals() {
  m_signals = std::make_unique<CSignalWatch>(m_loop, [this] { PostStep(STEP_CANCEL); });
}

// Steps are queued, not run on the spot: a handler that finishes inside its own Dispatch returns
// from it before the next command starts.
void COrvexDlg::PostStep(int step) { m_loop.Post(WM_SCRIPT_STEP, static_cast<WPARAM>(step), 0); }

CGroupHandler* COrvexDlg::Handler(int group) const {
  auto found = m_handlers.find(group);
  return found != m_handlers.end() ? found->second.get() : nullptr;
}

CGroupHandler* COrvexDlg::RoleHandler(EGroupRole role) const {
  const SGroupRow* row = FindGroupRole(role);
  return row ? Handler(row->id) : nullptr;
}

// Indexing creates a null entry for a group seen for the first time; OnStepNext then fills it.
std::unique_ptr<CGroupHandler>& COrvexDlg::Slot(int group) { return m_handlers[group]; }

// Only what the run is stepped by comes here: the script steps and the dial-up group's progress.
// Streams, lookups, timers, watched descriptors and tasks reach their owners directly.
void COrvexDlg::OnMessage(const SMessage& message) {
  switch (message.message) {
    case WM_SCRIPT_STEP:
      OnScriptStep(static_cast<int>(message.wParam));
      // Called after the step has run, so the watcher sees the flags as this step left them.
      if (m_automation && m_automationWatch) m_automationWatch();
      break;
    case WM_RAS_DIAL_EVENT:
      if (CGroupHandler* dialer = RoleHandler(kRoleDialProgress)) {
        dialer->OnDialProgress(message.wParam, message.lParam);
      }
      break;
    default:
      break;
  }
}

void COrvexDlg::OnScriptStep(int code) {
  if (m_exited && code != STEP_EXIT) return;  // the run has ended; late steps change nothing
  switch (code) {
    case STEP_ERROR:
      OnStepError();
      break;
    case STEP_NEXT:
      OnStepNext();
      break;
    case STEP_EXIT:
      OnStepExit();
      break;
    case STEP_INIT:
      OnStepInit();
      break;
    case STEP_CANCEL:
      OnStepCancel();
      break;
    case STEP_REPEAT:
      // With m_repeat set, OnStepNext skips NextCommand, so the same group gets the same command
      // and argument again.
      m_repeat = 1;
      PostStep(STEP_NEXT);
      break;
    case STEP_RAS_SETTLE:
      OnRasSettle();
      break;
    default:
      break;
  }
}

void COrvexDlg::OnStepNext() {
  m_engine.SetTitle(BANNER);
  if (m_repeat) {
    m_repeat = 0;
  } else {
    m_group = m_engine.NextCommand();
  }
  if (m_group == GROUP_REJECTED) {
    PostStep(STEP_ERROR);
    return;
  }
  if (m_group == GROUP_NONE) {
    if (m_automation) {
      // With the queue empty a script is finished, but automation only marks itself idle and posts
      // nothing; the next bus call restarts the stepping.
      m_busy = 0;
    } else {
      PostStep(STEP_EXIT);
    }
    return;
  }
  std::unique_ptr<CGroupHandler>& slot = Slot(m_group);
  if (!slot) {
    std::unique_ptr<CGroupHandler> handler = m_factory ? m_factory(m_group) : nullptr;
    if (!handler) {
      const SGroupRow* row = FindGroup(m_group);
      // A row without a factory means the group is not supported at all; a row with one that
      // produced no handler is reported as not available.
      if (row && !row->factory) {
        m_engine.m_errorText.Format("The %s command group is not supported", row->word);
      } else {
        m_engine.m_errorText.Format("The %s command group is not available",
                                    GroupName(m_group));
      }
      PostStep(STEP_ERROR);
      return;
    }
    slot = std::move(handler);
    if (!slot->Attach(&m_engine.m_errorText, &m_engine, this)) {
      PostStep(STEP_ERROR);
      return;
    }
  }
  if (!slot->Dispatch(m_engine.m_command, m_engine.m_argument, m_completions.Issue(slot.get()))) {
    // Dispatch refused the command, so the completion just issued must not post a step besides
    // this error.
    m_completions.Invalidate();
    PostStep(STEP_ERROR);
  }
}

void COrvexDlg::OnStepError() {
  // Whatever failed, the command at work is over: a late completion of it changes nothing.
  m_completions.Invalidate();
  if (m_automation) m_failed = 1;
  m_engine.RecordFailedTransfer(m_engine.m_errorText.Text());
  if (!m_engine.m_errorText.Empty()) {
    m_engine.LogFormat(1, false, "Error Message: %s\r\n", m_engine.m_errorText.c_str());
  }
  if (CGroupHandler* labeller = RoleHandler(kRoleErrorLabel)) {
    // A result of 1 means the script goes on at its error label: the handlers abandon their work,
    // the error text is cleared and no exit code is set.
    if (labeller->QueueErrorLabel() == 1) {
      for (auto& [group, handler] : m_handlers) {
        if (handler) handler->Abandon();
      }
      m_engine.ClearQueue();
      m_engine.m_errorText.Clear();
      PostStep(STEP_NEXT);
      return;
    }
    ReportError();
    m_exitCode = 700;
    PostStep(STEP_EXIT);
    return;
  }
  ReportError();
  m_exitCode = 700;
  // In automation the process outlives a failed command; m_failed carries the failure to
  // EndAutomationCall.
  if (!m_automation) PostStep(STEP_EXIT);
}

void COrvexDlg::ReportError() {
  if (m_engine.m_silent || !m_reporter) return;
  // The text may quote a password, so it is masked before it leaves the engine.
  m_reporter(m_engine.MaskSecrets(m_engine.m_errorText.Text()));
}

void COrvexDlg::OnStepExit() {
  m_completions.Invalidate();
  if (m_automation) {
    m_engine.HideWindow();
    return;
  }
  if (m_exited) return;
  // Set before the handlers go, so a step posted while they are being destroyed is dropped by
  // OnScriptStep.
  m_exited = true;
  DestroyHandlers();
  m_loop.Quit(m_exitCode);
}

void COrvexDlg::OnStepCancel() {
  m_completions.Invalidate();
  m_exitCode = 701;
  if (m_automation) {
    m_engine.m_errorText.Set("Error Message: Script Cancelled");
    m_failed = 1;
    m_cancelled = 1;
    // m_failed and m_cancelled stay set for later calls, while the count lets the watcher tell a
    // second cancel from the first.
    ++m_cancels;
    DestroyHandlers();
    return;
  }
  m_engine.RecordFailedTransfer("Script Cancelled");
  static const char kCancelled[] = "Error Message: Script Cancelled\r\n";
  m_engine.WriteLog(kCancelled, sizeof kCancelled - 1, 1, 0);
  // The exit happens here rather than through a posted STEP_EXIT, so that no step already
  // queued behind the cancel can start more work.
  m_exited = true;
  DestroyHandlers();
  m_loop.Quit(m_exitCode);
}

void COrvexDlg::OnStepInit() {
  m_engine.SetStatusText("Initializing");
  m_engine.WriteStartLines();
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name is terminated even if it was cut
  // off.
  if (::gethostname(host, sizeof host - 1) == 0) {
    host[127] = '\0';  // the local host name is at most 127 bytes
    m_engine.SetLocalHost(host);
  }
  if (m_automation) {
    m_engine.m_silent = 1;
    // No step is posted: automation waits here for its first call.
    return;
  }
  PostStep(STEP_NEXT);
}

void COrvexDlg::OnRasSettle() {
  // The settling handler owns the connection and waits for it to go; the trace lines and the
  // next step stay here.
  m_engine.WriteLog("Entering RasGetConnectStatus()!=ERROR_INVALID_HANDLE loop\r\n", 6, false);
  // Captures only `this` and no local, so a handler may call it after this method has returned.
  auto leave = [this] {
    m_engine.WriteLog("Leaving RasGetConnectStatus()!=ERROR_INVALID_HANDLE loop\r\n", 6, false);
    PostStep(STEP_NEXT);
  };
  if (CGroupHandler* settler = RoleHandler(kRoleSettle)) {
    settler->Settle(leave);
  } else {
    leave();
  }
}

// Destroys handlers in the order the group table asks for, not by group number. Calling it again
// is harmless, since the map is then empty.
void COrvexDlg::DestroyHandlers() {
  std::vector<const SGroupRow*> rows;
  for (const SGroupRow& row : GroupTable()) rows.push_back(&row);
  // The stable sort keeps table order between rows with equal destroyOrder.
  std::stable_sort(rows.begin(), rows.end(), [](const SGroupRow* a, const SGroupRow* b) {
    return a->destroyOrder < b->destroyOrder;
  });
  for (const SGroupRow* row : rows) {
    auto found = m_handlers.find(row->id);
    // The entry stays in the map with a null pointer, so a handler looked up during the teardown
    // is either alive or null.
    if (found != m_handlers.end()) found->second.reset();
  }
  m_handlers.clear();
}
