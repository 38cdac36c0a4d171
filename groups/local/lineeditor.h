// CLineEditor: the one line editor of the terminal dialogs (the prompt's answer line and the
// script chooser) as a pure state machine: keys come in as terminal bytes, the text and cursor
// change, and Render() gives what the terminal must show (masked with "*" per character when
// asked, scrolled sideways to fit). Tab completes as a shell does when a completer is given. It
// owns only its text; it never reads or writes a terminal or a folder itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CLineEditor {
 public:
  // kCancel: Esc or Ctrl-D cancel the question; kInterrupt: Ctrl-C, which cancels the run.
  enum class EState { kEditing, kOk, kCancel, kInterrupt };
  // The texts the text before the cursor may become (for a path: the entries it may name,
  // a folder with its "/"), in the order to list them.
  using Completer = std::function<std::vector<std::string>(const std::string& typed)>;

  CLineEditor(std::string text, bool masked, std::size_t maxBytes);

  // Feeds terminal bytes; stops at Enter or at a cancel key (Esc, Ctrl-C, Ctrl-D). An escape
  // sequence cut at the end of `bytes` waits for the rest; a lone Esc at the end is a cancel.
  // With a completer, Tab completes the common part of what the text may become, and a second
  // Tab that can add nothing leaves the candidates for TakeCandidates(); without one, Tab is
  // ignored like the other control keys.
  EState Feed(std::string_view bytes);
  EState State() const { return m_state; }
  const std::string& Text() const { return m_text; }
  std::size_t Cursor() const { return m_cursor; }  // a byte offset at a character start

  // The line for a terminal of `columns` columns: "\r", the prompt, the visible part of the
  // text and an erase to the end of the line, then the cursor put back in place.
  std::string Render(std::size_t columns);

  void SetPrompt(std::string prompt) { m_prompt = std::move(prompt); }  // "> " by default
  void SetCompleter(Completer completer) { m_completer = std::move(completer); }
  // The candidates a second Tab asked to list (empty when none); each call takes them.
  std::vector<std::string> TakeCandidates() { return std::move(m_candidates); }

 private:
  void Insert(char c);
  void Left();
  void Right();
  void Backspace();
  void Delete();
  // Handles the escape sequence at m_pending's start; false when it is not complete yet.
  bool Escape();
  void Complete();
  std::size_t CharsBefore(std::size_t byte) const;

  std::string m_text;
  bool m_masked;
  std::size_t m_maxBytes;
  std::size_t m_cursor;
  std::size_t m_scroll = 0;  // the first character shown
  std::string m_pending;     // an escape sequence not complete yet
  EState m_state = EState::kEditing;
  std::string m_prompt = "> ";
  Completer m_completer;
  bool m_lastKeyTab = false;
  std::vector<std::string> m_candidates;
};
