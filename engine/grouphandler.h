// CGroupHandler: the contract every command group plugs into. The run controller creates one
// handler per group on the group's first command (through the group table), hands it the shared
// error text, the engine and the dialog (all non-owning), and destroys it at the end of the run;
// the handler owns its sockets, files, watches and timers and releases them when destroyed. It
// never calls the controller: it ends each command through the completion token it was given; the
// steps that are no command's end (the settle after a hang-up, a cancel at a prompt) it posts
// through the dialog.
#pragma once

#include <functional>
#include <string>

#include "engine/completion.h"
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

  // Nonzero: accepted, the handler completes `done` (see engine/completion.h), at once or
  // later. 0: failed at once, error text written, the token left alone (the controller posts
  // STEP_ERROR). A handler overrides this form, or the one below if it posts its steps itself;
  // a handler of the first kind adds `using CGroupHandler::Dispatch;` so that the second form
  // drives it with a token that posts through the dialog (as tests on a fake dialog do).
  virtual int Dispatch(const std::string& command, const std::string& argument,
                       CCompletion done) {
    (void)done;
    return Dispatch(command, argument);
  }
  virtual int Dispatch(const std::string& command, const std::string& argument);
  // The roles a row of the group table gives its handler (engine/grouptable.h); a handler without
  // the role is never asked.
  // kRoleDialProgress: dial progress, which reaches it whichever group is current.
  virtual void OnDialProgress(WPARAM state, LPARAM error) {
    (void)state;
    (void)error;
  }
  // kRoleSettle, at STEP_RAS_SETTLE: calls `settled` once the connection it hung up is gone (its
  // wait is bounded), at most once.
  virtual void Settle(std::function<void()> settled) { settled(); }
  // kRoleErrorLabel, when a step fails: 1 when the error label takes over (a goto line heads the
  // pending list), else 0.
  virtual int QueueErrorLabel() { return 0; }
  // An error, a cancel or the error label took over while this group's command may still be at
  // work: drop that work (its token is already invalid) so it changes nothing later.
  virtual void Abandon() {}

 protected:
  CErrorText* m_errorText = nullptr;
  CScriptEngine* m_engine = nullptr;
  IOrvexDialog* m_dialog = nullptr;
};
