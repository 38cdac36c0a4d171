// CGroupHandler: the contract every command group plugs into. The run controller creates one
// handler per group on the group's first command, hands it the shared error text, the engine
// and the dialog (all non-owning), and destroys it at the end of the run; the handler owns its
// sockets, files and timers and releases them when destroyed. It never calls the controller:
// it posts steps through the dialog.
#pragma once

#include <string>

#include "platform/messages.h"

class CErrorText;
class CScriptEngine;
class IOrvexDialog;

class CGroupHandler {
 public:
  virtual ~CGroupHandler() = default;

  // The hand-over at creation; 0 when it failed (error text written), which fails the step.
  virtual int Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) {
    m_errorText = errorText;
    m_engine = engine;
    m_dialog = dialog;
    return 1;
  }

  // Nonzero: accepted, the handler posts STEP_NEXT or STEP_ERROR later. 0: failed at once,
  // error text written, nothing posted (the controller posts STEP_ERROR).
  virtual int Dispatch(const std::string& command, const std::string& argument) = 0;
  // Network notifications of the current group (ftp, http): nonzero handled, 0 failed.
  virtual int OnHostLookup(WPARAM wParam, LPARAM lParam) {
    (void)wParam;
    (void)lParam;
    return 0;
  }
  virtual int OnAsync(WPARAM wParam, LPARAM lParam) {
    (void)wParam;
    (void)lParam;
    return 0;
  }
  virtual void OnDialProgress(WPARAM state, LPARAM error) {
    (void)state;
    (void)error;
  }
  // Any timer but the start-up delay (the wait group's timer 1).
  virtual void OnTimer() {}
  // A watched descriptor became ready (WM_FD_READY) while this group is current.
  virtual void OnFdReady(WPARAM token, LPARAM events) {
    (void)token;
    (void)events;
  }
  // 1 when the error label takes over (a sys.goto line heads the pending list), else 0.
  virtual int QueueErrorLabel() { return 0; }
  // The error label took over while this group's command may still be at work (the error came
  // from another group's notification): drop that work so it posts no step of its own later.
  virtual void Abandon() {}

 protected:
  CErrorText* m_errorText = nullptr;
  CScriptEngine* m_engine = nullptr;
  IOrvexDialog* m_dialog = nullptr;
};
