// COrvexDlg: the run controller. It owns the message loop, the script engine, one handler per
// command group (created on the group's first command) and the exit code, and reacts to each
// posted step, notification and timer; whoever finishes a piece of work posts the next step.
// It never loops over commands and never blocks on the network itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/signalwatch.h"
#include "engine/completion.h"
#include "engine/dialog.h"
#include "engine/grouphandler.h"
#include "engine/grouptable.h"
#include "engine/scriptengine.h"
#include "platform/hostresolver.h"
#include "platform/looptimer.h"
#include "platform/messageloop.h"
#include "platform/streamopener.h"

// Shows an error that stops the run (the message box): on standard error in the program.
using ErrorReporter = std::function<void(const std::string& text)>;
using HandlerFactory = std::function<std::unique_ptr<CGroupHandler>(int group)>;

class COrvexDlg : public IMessageSink, public IOrvexDialog {
 public:
  COrvexDlg(HandlerFactory factory, ErrorReporter reporter,
            CTransferMeter::Clock clock = nullptr);
  ~COrvexDlg() override;

  // Start-up in script mode: open the script from the tail and post STEP_INIT, or post
  // STEP_ERROR with the reason. An empty tail is a dismissed chooser: silent, STEP_CANCEL.
  void StartScript(const std::string& tail);
  // Start-up after the chooser picked a file: the run begins half a second later.
  void StartChosenScript(const std::string& path);
  // Start-up as an automation server: no script, STEP_INIT posted, commands come from calls.
  void StartAutomation();
  // Runs the loop until the run ends; returns the exit code (0, 700 or 701).
  int Run();
  // SIGINT, SIGTERM and SIGHUP become STEP_CANCEL from now on.
  void WatchSignals();
  // The descriptor that becomes readable when such a signal arrives (-1 before WatchSignals).
  int SignalFd() const { return m_signals ? m_signals->Fd() : -1; }

  // IMessageSink
  void OnMessage(const SMessage& message) override;
  // IOrvexDialog
  CMessageLoop& Loop() override { return m_loop; }
  CHostResolver& Resolver() override { return m_resolver; }
  IStreamOpener& Opener() override { return m_opener; }
  void PostStep(int step) override;
  bool IsAutomation() const override { return m_automation != 0; }

  // --- automation calls, one at a time, made by the automation server
  // Hands over the call's line and starts it. False when the call cannot run: every call after
  // a cancel, or the first call after a failure that came while no call waited.
  bool BeginAutomationCall(const std::string& line);
  // The call has finished: nothing it queued is left to run, or it failed.
  bool AutomationCallDone() const { return !m_busy || m_failed; }
  // Ends the call; true when it succeeded. A failed call clears the transfer display, the
  // remote host and the status line; after a cancel every later call stays failed.
  bool EndAutomationCall();
  // Called after every step in automation mode: a waiting call may have finished.
  void SetAutomationWatch(std::function<void()> watch) { m_automationWatch = std::move(watch); }
  // The server's end: the handlers are destroyed in the exit order and the loop ends with `code`.
  void EndAutomation(int code);

  CScriptEngine& Engine() { return m_engine; }
  CGroupHandler* Handler(int group) const;
  // The live handler of the group whose row holds `role`; null when it has none yet.
  CGroupHandler* RoleHandler(EGroupRole role) const;

  int m_automationPending = 0;
  int m_busy = 0;
  int m_automation = 0;
  int m_repeat = 0;
  int m_group = 0;
  int m_exitCode = 0;
  int m_failed = 0;     // the automation call's failure flag
  int m_cancelled = 0;  // a cancel came in automation mode: no call runs any more
  int m_cancels = 0;    // cancels seen in automation mode

 private:
  void LogConnectNote(const SConnectNote& note);
  void OnScriptStep(int code);
  void OnStepNext();
  void OnStepError();
  void OnStepExit();
  void OnStepCancel();
  void OnStepInit();
  void OnRasSettle();
  void DestroyHandlers();
  void ReportError();
  std::unique_ptr<CGroupHandler>& Slot(int group);

  CMessageLoop m_loop;
  CLoopTimer m_startTimer;
  CHostResolver m_resolver;
  CStreamOpener m_opener;
  CScriptEngine m_engine;
  HandlerFactory m_factory;
  ErrorReporter m_reporter;
  std::unique_ptr<CSignalWatch> m_signals;
  std::function<void()> m_automationWatch;
  std::map<int, std::unique_ptr<CGroupHandler>> m_handlers;  // by group id
  // Declared after the handlers: destroyed first, so no token outlives its source unnoticed.
  CCompletionSource m_completions;
  bool m_exited = false;
};
