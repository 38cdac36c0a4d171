// CPromptGroup: the prompt command group: three answers asked on the terminal (with defaults
// and masked input), five command-line values, and the substitution of a value into a command
// line that is then queued at the head of the pending list. The run controller owns it; it owns
// the values and the open question dialog, and closes the dialog (restoring the terminal) when
// destroyed. It writes nothing to the log; masked answers join the engine's secrets.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/grouphandler.h"
#include "groups/local/promptdialog.h"
#include "platform/fdwatch.h"

class CPromptGroup : public CGroupHandler {
 public:
  CPromptGroup() = default;
  ~CPromptGroup() override;

  using CGroupHandler::Dispatch;
  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override;

  // For tests: where the question is asked.
  void SetTtyPath(const std::string& path) { m_ttyPath = path; }
  const std::optional<std::string>& Value(int n) const { return m_value[n - 1]; }

 private:
  int Prompt(int n, const std::string& question);
  int Expand(const std::string& line, const std::string& value);
  void OnTerminalReadable();
  void CloseQuestion();
  void Freeze(bool frozen);
  int Succeed();

  CCompletion m_done;  // the command at work
  std::optional<std::string> m_value[3];
  std::optional<std::string> m_default[3];
  std::optional<std::string> m_clValue[5];
  int m_password[3] = {0, 0, 0};

  CPromptDlg m_dlg;
  std::unique_ptr<CFdWatch> m_ttyWatch;  // while a question is open
  int m_asking = 0;  // the prompt whose question is open, 1 to 3, or 0
  std::string m_question;
  static constexpr const char* kControllingTerminal = "/dev/tty";
  std::string m_ttyPath = kControllingTerminal;
};
