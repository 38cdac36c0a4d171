// CPromptDlg: the question dialog on the terminal (/dev/tty), for the prompt group and the script
// chooser: it shows the question, puts the default into the answer line for editing, echoes "*"
// per character when masked, lists completions, and tells OK (Enter) from Cancel (Esc, Ctrl-D,
// a hung-up terminal) and from Ctrl-C (an interrupt, which cancels the run); Ctrl-Z stops the
// process and asks again after fg. It owns the terminal descriptor
// and its saved settings and restores them when closed or destroyed; it never blocks: the owner
// watches Fd() and calls OnReadable().
#pragma once

#include <termios.h>

#include <functional>
#include <memory>
#include <string>

#include "groups/local/lineeditor.h"

// The path of the terminal on standard input, or "" when standard input is no terminal. It is
// where a question goes when the process has no controlling terminal (/dev/tty cannot be
// opened) but was given a terminal all the same.
std::string StandardInputTerminal();

class CPromptDlg {
 public:
  CPromptDlg() = default;
  ~CPromptDlg();
  CPromptDlg(const CPromptDlg&) = delete;
  CPromptDlg& operator=(const CPromptDlg&) = delete;

  void SetTexts(const std::string& question, const std::string& defaultText, bool password);
  // The answer line's prompt ("> " unless set) and its Tab completion, for the next Open.
  void SetPrompt(const std::string& prompt) { m_prompt = prompt; }
  void SetCompleter(CLineEditor::Completer completer) { m_completer = std::move(completer); }
  // Called before a Ctrl-Z stops the process (true) and after fg (false), so what else is on
  // the terminal can leave it and come back.
  void SetSuspendHook(std::function<void(bool stopping)> hook) { m_suspendHook = std::move(hook); }
  // A terminal title shown while the dialog is open (the terminal's own comes back at Close).
  void SetTitle(const std::string& title) { m_title = title; }
  // Opens the terminal, switches it to raw input and draws the dialog. False when there is no
  // terminal to ask on (the prompt then counts as cancelled).
  bool Open(const std::string& ttyPath = "/dev/tty");
  int Fd() const { return m_fd; }
  // Reads what the terminal has and edits the answer.
  CLineEditor::EState OnReadable();
  // The answer after OK (at most 2047 bytes).
  std::string GetResult() const { return m_editor ? m_editor->Text() : std::string(); }
  // Takes the dialog off the screen and gives the terminal its settings back.
  void Close();
  // Writes text to the dialog's terminal as it is (a title, a note above the question).
  void Write(const std::string& text);

  static constexpr std::size_t kMaxAnswer = 2047;

 private:
  void Redraw();
  void ShowQuestion();
  std::string EraseText() const;
  // Ctrl-Z: stops the process with the terminal as it was, and asks again after fg.
  void Suspend();
  void ListCandidates(const std::vector<std::string>& candidates);
  std::size_t Columns() const;

  std::string m_promptText;
  std::string m_defaultText;
  bool m_password = false;
  int m_fd = -1;
  termios m_saved{};
  termios m_raw{};
  std::size_t m_questionRows = 0;
  std::unique_ptr<CLineEditor> m_editor;
  std::string m_prompt = "> ";
  CLineEditor::Completer m_completer;
  std::function<void(bool)> m_suspendHook;
  std::string m_title;
  bool m_titleShown = false;
};
