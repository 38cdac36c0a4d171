#include "groups/local/promptgroup.h"

#include <sys/epoll.h>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/local/settingparse.h"
#include "groups/local/substitute.h"
#include "platform/messageloop.h"

namespace {

// The number n of a command word such as "prompt2" or "expandcl4"; 0 when it is not one.
int NumberedCommand(const std::string& command, const char* stem, int highest) {
  const std::string prefix = stem;
  if (command.size() != prefix.size() + 1) return 0;
  if (!EqualsNoCase(command.substr(0, prefix.size()), stem)) return 0;
  const char digit = command.back();
  return digit >= '1' && digit < '1' + highest ? digit - '0' : 0;
}

}  // namespace

CPromptGroup::~CPromptGroup() { CloseQuestion(); }

int CPromptGroup::Succeed() {
  m_done.Next();
  return 1;
}

int CPromptGroup::Dispatch(const std::string& command, const std::string& argument,
                               CCompletion done) {
  m_done = std::move(done);
  m_engine->SetTitle(BANNER);
  if (int n = NumberedCommand(command, "prompt", 3)) return Prompt(n, argument);
  if (int n = NumberedCommand(command, "default", 3)) {
    m_default[n - 1].reset();
    if (!argument.empty()) m_default[n - 1] = argument;
    return Succeed();
  }
  if (int n = NumberedCommand(command, "expand", 3)) {
    const std::optional<std::string>& value = m_value[n - 1];
    if (!value || value->empty()) {
      m_errorText->Format("Empty command prompt argument %d", n);
      return 0;
    }
    return Expand(argument, *value);
  }
  if (int n = NumberedCommand(command, "cl", 5)) {
    m_clValue[n - 1].reset();
    if (argument.empty()) {
      m_errorText->Set("Empty command line argument");
      return 0;
    }
    m_clValue[n - 1] = argument;
    return Succeed();
  }
  if (int n = NumberedCommand(command, "expandcl", 5)) {
    const std::optional<std::string>& value = m_clValue[n - 1];
    if (!value || value->empty()) return Succeed();  // no such value: the line is dropped
    return Expand(argument, *value);
  }
  if (EqualsNoCase(command, "setting")) {
    SSetting setting = ParseSetting(argument);
    if (setting.hasValue) {
      static const char* const kNames[] = {"prompt1password", "prompt2password",
                                           "prompt3password"};
      for (int i = 0; i < 3; ++i) {
        if (EqualsNoCase(setting.name, kNames[i])) m_password[i] = YesValue(setting.value) ? 1 : 0;
      }
    }
    return Succeed();
  }
  m_errorText->Format("Invalid Prompt command: %s", command.c_str());
  return 0;
}

int CPromptGroup::Expand(const std::string& line, const std::string& value) {
  std::optional<SSubstitution> result = Substitute(line, value, m_engine->ScanFrom());
  if (result) {
    if (result->line.size() > MAX_LINE) {
      m_errorText->Format("Command line longer than %zu characters after substitution",
                          MAX_LINE);
      return 0;
    }
    // A secret value stays masked where it was put, however short it is.
    TextSpans secrets = m_engine->ArgumentSecrets();
    if (m_engine->IsSecret(value)) {
      secrets.push_back({result->scanFrom - value.size(), value.size()});
    }
    m_engine->QueueFront(result->line, result->scanFrom, std::move(secrets));
  }
  return Succeed();
}

int CPromptGroup::Prompt(int n, const std::string& question) {
  CloseQuestion();
  m_value[n - 1].reset();
  const std::optional<std::string>& preset = m_default[n - 1];
  m_dlg.SetTexts(question, preset ? *preset : std::string(), m_password[n - 1] != 0);
  Freeze(true);
  m_dlg.SetSuspendHook([this, tookAside = false](bool stopping) mutable {
    // At Ctrl-Z the panel leaves the screen with the question and stays off until the answer;
    // a program that already has it aside keeps it so.
    if (stopping) tookAside = !m_engine->Display().Snapshot().aside;
    if (!tookAside) return;
    m_engine->Display().Update([stopping](SDisplayFields& f) { f.aside = stopping; });
    if (!stopping) tookAside = false;
  });
  bool open = m_dlg.Open(m_ttyPath);
  if (!open && m_ttyPath == kControllingTerminal) {
    const std::string own = StandardInputTerminal();
    if (!own.empty()) open = m_dlg.Open(own);
  }
  if (!open) {
    Freeze(false);
    // Nobody cancelled: there was nobody to ask (cron, a background job, a detached session).
    m_errorText->Format("No terminal to ask for prompt %d: %s", n, question.c_str());
    return 0;
  }
  m_asking = n;
  m_question = question;
  m_ttyWatch = std::make_unique<CFdWatch>(m_dialog->Loop(), m_dlg.Fd(), EPOLLIN,
                                          [this](std::uint32_t) { OnTerminalReadable(); });
  return 1;
}

void CPromptGroup::OnTerminalReadable() {
  if (m_asking == 0) return;
  CLineEditor::EState state = m_dlg.OnReadable();
  if (state == CLineEditor::EState::kEditing) return;
  const int n = m_asking;
  std::string answer = m_dlg.GetResult();
  CloseQuestion();
  if (state == CLineEditor::EState::kInterrupt) {
    // Ctrl-C at a question is Ctrl-C anywhere: the run is cancelled, not only the question,
    // so no error label can take it over.
    m_dialog->PostStep(STEP_CANCEL);
    return;
  }
  if (state == CLineEditor::EState::kOk) {
    if (m_password[n - 1] || m_engine->IsSecretPrompt(n)) m_engine->AddSecret(answer);
    m_value[n - 1] = std::move(answer);
    m_done.Next();
    return;
  }
  m_errorText->Format("User cancelled prompt1: %s", m_question.c_str());
  m_done.Fail();
}

void CPromptGroup::CloseQuestion() {
  if (m_asking == 0) return;
  m_asking = 0;
  m_ttyWatch.reset();
  m_dlg.Close();
  Freeze(false);
}

void CPromptGroup::Freeze(bool frozen) {
  m_engine->Display().Update([frozen](SDisplayFields& f) { f.frozen = frozen; });
}
