#include "app/orvexdlg.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

const char* GroupName(int group) {
  static const char* const kNames[] = {"",    "ftp",    "smtp", "popd", "http",
                                       "sys", "prompt", "dun",  "wait"};
  return group >= 1 && group <= 8 ? kNames[group] : "";
}

// The order in which handlers are destroyed at the end of a run.
constexpr int kDestroyOrder[] = {GROUP_WAIT, GROUP_SYS,  GROUP_SMTP,  GROUP_HTTP,
                                 GROUP_FTP,  GROUP_DUN,  GROUP_PROMPT, GROUP_POPD};

constexpr unsigned kStartTimer = 2;

}  // namespace

COrvexDlg::COrvexDlg(HandlerFactory factory, ErrorReporter reporter, CTransferMeter::Clock clock)
    : m_resolver(m_loop),
      m_engine(std::move(clock)),
      m_factory(std::move(factory)),
      m_reporter(std::move(reporter)) {
  m_loop.SetSink(this);
  m_engine.Wire(&m_automationPending, &m_busy, &m_automation);
  m_engine.SetTitle(BANNER);
  m_engine.m_errorText.Clear();
}

COrvexDlg::~COrvexDlg() { DestroyHandlers(); }

void COrvexDlg::StartScript(const std::string& tail) {
  if (tail.empty()) {
    m_engine.m_silent = 1;
    PostStep(STEP_CANCEL);
    return;
  }
  PostStep(m_engine.OpenScript(tail, m_engine.m_errorText) ? STEP_INIT : STEP_ERROR);
}

void COrvexDlg::StartChosenScript(const std::string& path) {
  if (m_engine.OpenScript(path, m_engine.m_errorText)) {
    m_loop.SetTimer(kStartTimer, 500);
  } else {
    PostStep(STEP_ERROR);
  }
}

int COrvexDlg::Run() { return m_loop.Run(); }

void COrvexDlg::WatchSignals() { m_signals = std::make_unique<CSignalWatch>(m_loop); }

void COrvexDlg::PostStep(int step) { m_loop.Post(WM_SCRIPT_STEP, static_cast<WPARAM>(step), 0); }

CGroupHandler* COrvexDlg::Handler(int group) const {
  return group >= 1 && group <= 8 ? m_handlers[group].get() : nullptr;
}

std::unique_ptr<CGroupHandler>& COrvexDlg::Slot(int group) { return m_handlers[group]; }

void COrvexDlg::OnMessage(const SMessage& message) {
  switch (message.message) {
    case WM_SCRIPT_STEP:
      OnScriptStep(static_cast<int>(message.wParam));
      break;
    case WM_HOST_LOOKUP_DONE:
    case WM_SOCKET_EVENT:
      OnNotification(message);
      break;
    case WM_RAS_DIAL_EVENT:
      if (CGroupHandler* dun = Handler(GROUP_DUN)) dun->OnDialProgress(message.wParam,
                                                                       message.lParam);
      break;
    case WM_TIMER:
      OnTimer(static_cast<unsigned>(message.wParam));
      break;
    case WM_FD_READY:
      if (message.wParam == TOKEN_SIGNALS) {
        if (m_signals) m_signals->Drain();
        PostStep(STEP_CANCEL);
      } else if (CGroupHandler* handler = Handler(m_group)) {
        handler->OnFdReady(message.wParam, message.lParam);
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
      if (m_group == GROUP_POPD) {
        m_engine.m_errorText.Set("The popd command group is not supported");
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
  if (!slot->Dispatch(m_engine.m_command, m_engine.m_argument)) PostStep(STEP_ERROR);
}

void COrvexDlg::OnStepError() {
  if (m_automation) m_failed = 1;
  if (!m_engine.m_errorText.Empty()) {
    m_engine.LogFormat(1, false, "Error Message: %s\r\n", m_engine.m_errorText.c_str());
  }
  if (CGroupHandler* sys = Handler(GROUP_SYS)) {
    if (sys->QueueErrorLabel() == 1) {
      for (auto& handler : m_handlers) {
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
  if (!m_automation) PostStep(STEP_EXIT);
}

void COrvexDlg::ReportError() {
  if (m_engine.m_silent || !m_reporter) return;
  m_reporter(m_engine.MaskSecrets(m_engine.m_errorText.Text()));
}

void COrvexDlg::OnStepExit() {
  if (m_automation) {
    m_engine.HideWindow();
    return;
  }
  if (m_exited) return;
  m_exited = true;
  DestroyHandlers();
  m_loop.Quit(m_exitCode);
}

void COrvexDlg::OnStepCancel() {
  m_exitCode = 701;
  if (m_automation) {
    m_engine.m_errorText.Set("Error Message: Script Cancelled");
    m_failed = 1;
    DestroyHandlers();
    return;
  }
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
  if (::gethostname(host, sizeof host - 1) == 0) {
    host[127] = '\0';  // the local host name is at most 127 bytes
    m_engine.SetLocalHost(host);
  }
  if (m_automation) {
    m_engine.m_silent = 1;
    return;
  }
  PostStep(STEP_NEXT);
}

void COrvexDlg::OnRasSettle() {
  // Waiting until a hung-up connection is gone belongs to the dial-up handler, which owns the
  // connection; the controller keeps the trace lines and the next step.
  m_engine.WriteLog("Entering RasGetConnectStatus()!=ERROR_INVALID_HANDLE loop\r\n", 6, false);
  m_engine.WriteLog("Leaving RasGetConnectStatus()!=ERROR_INVALID_HANDLE loop\r\n", 6, false);
  PostStep(STEP_NEXT);
}

void COrvexDlg::OnNotification(const SMessage& message) {
  const bool lookup = message.message == WM_HOST_LOOKUP_DONE;
  unsigned error = HIWORD(message.lParam);
  if (error != 0) {
    m_engine.m_errorText.Format(lookup ? "Network error OnHostLookup %d, %s"
                                       : "Network error OnAsync %d, %s",
                                static_cast<int>(error),
                                CScriptEngine::SocketErrorText(static_cast<int>(error)));
    PostStep(STEP_ERROR);
    return;
  }
  if (m_group != GROUP_FTP && m_group != GROUP_HTTP) return;
  CGroupHandler* handler = Handler(m_group);
  if (!handler) return;
  int ok = lookup ? handler->OnHostLookup(message.wParam, message.lParam)
                  : handler->OnAsync(message.wParam, message.lParam);
  if (!ok) PostStep(STEP_ERROR);
}

void COrvexDlg::OnTimer(unsigned id) {
  if (id == kStartTimer) {
    m_loop.KillTimer(kStartTimer);
    PostStep(STEP_INIT);
    return;
  }
  // Timer 1 is the wait group's; the ids above 2 belong to the current group's handler.
  CGroupHandler* handler = Handler(id == 1 ? GROUP_WAIT : m_group);
  if (handler) handler->OnTimer();
}

void COrvexDlg::DestroyHandlers() {
  for (int group : kDestroyOrder) m_handlers[group].reset();
}
