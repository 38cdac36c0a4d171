// CLineEditor: the answer line of the prompt dialog as a pure state machine: keys come in as
// terminal bytes, the text and cursor change, and Render() gives what the terminal must show
// (masked with "*" per character when asked, scrolled sideways to fit). It owns only its text;
// it never reads or writes a terminal itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CLineEditor {
 public:
  enum class EState { kEditing, kOk, kCancel };

  CLineEditor(std::string text, bool masked, std::size_t maxBytes);

  // Feeds terminal bytes; stops at Enter or at a cancel key (Esc, Ctrl-C, Ctrl-D). An escape
  // sequence cut at the end of `bytes` waits for the rest; a lone Esc at the end is a cancel.
  EState Feed(std::string_view bytes);
  EState State() const { return m_state; }
  const std::string& Text() const { return m_text; }
  std::size_t Cursor() const { return m_cursor; }  // a byte offset at a character start

  // The line for a terminal of `columns` columns: "\r", the visible part of the text and an
  // erase to the end of the line, then the cursor put back in place.
  std::string Render(std::size_t columns);

 private:
  void Insert(char c);
  void Left();
  void Right();
  void Backspace();
  void Delete();
  // Handles the escape sequence at m_pending's start; false when it is not complete yet.
  bool Escape();
  std::size_t CharsBefore(std::size_t byte) const;

  std::string m_text;
  bool m_masked;
  std::size_t m_maxBytes;
  std::size_t m_cursor;
  std::size_t m_scroll = 0;  // the first character shown
  std::string m_pending;     // an escape sequence not complete yet
  EState m_state = EState::kEditing;
};
