/*
 * Edits one line of UTF-8 text from raw terminal bytes and draws it. Feed takes each byte either
 * as a key or as the next part of a pending escape sequence, which may go on in a later call, and
 * stops at the first byte that ends the editing. The cursor is a byte offset that the moves shift
 * by whole characters, while Render counts in characters to place the visible window.
 */
#include "groups/local/lineeditor.h"

namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx: in C3 A9 the second byte
// masks to 0x80, the first to 0xC0.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t CharsIn(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!IsContinuation(c)) ++count;
  }
  return count;
}

}  // namespace

CLineEditor::CLineEditor(std::string text, bool masked, std::size_t maxBytes)
    : m_text(std::move(text)), m_masked(masked), m_maxBytes(maxBytes) {
  if (m_text.size() > m_maxBytes) m_text.resize(m_maxBytes);
  m_cursor = m_text.size();
}

CLineEditor::EState CLineEditor::Feed(std::string_view bytes) {
  for (char c : bytes) {
    // Whatever follows the ending key in the same read is dropped.
    if (m_state != EState::kEditing) break;
    if (!m_pending.empty()) {
      m_pending += c;
      if (Escape()) m_pending.clear();
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    const bool tab = u == '\t';
    // Complete must run before the flag is updated, as it asks whether the key before this one was
    // a Tab.
    if (tab && m_completer) Complete();
    m_lastKeyTab = tab;
    switch (u) {
      case '\r':
      case '\n':
        m_state = EState::kOk;
        break;
      case 0x03:  // Ctrl-C
        m_state = EState::kInterrupt;
        break;
      case 0x04:  // Ctrl-D
        m_state = EState::kCancel;
        break;
      case 0x1b:
        m_pending = "\x1b";
        break;
      case 0x7f:
      case 0x08:
        Backspace();
        break;
      case 0x01:  // Ctrl-A
        m_cursor = 0;
        break;
      case 0x05:  // Ctrl-E
        m_cursor = m_text.size();
        break;
      case 0x02:  // Ctrl-B
        Left();
        break;
      case 0x06:  // Ctrl-F
        Right();
        break;
      case 0x15:  // Ctrl-U: drop what is before the cursor
        m_text.erase(0, m_cursor);
        m_cursor = 0;
        break;
      case 0x0b:  // Ctrl-K: drop what is after the cursor
        m_text.resize(m_cursor);
        break;
      default:
        // Bytes from 0x80 up pass too, so a multi-byte character is entered one byte at a time. A
        // Tab without a completer ends here and is ignored.
        if (u >= 0x20) Insert(c);
        break;
    }
  }
  // A lone Esc that nothing follows in the same read is the Esc key itself.
  if (m_state == EState::kEditing && m_pending == "\x1b") {
    m_pending.clear();
    m_state = EState::kCancel;
  }
  return m_state;
}

// Looks at the sequence gathered so far and returns true when it is complete or given up, upon
// which Feed clears it. For Esc [ 3 ~ the last byte is "~" and the parameters are "3", so the
// character at the cursor is deleted.
bool CLineEditor::Escape() {
  if (m_pending.size() < 2) return false;
  char kind = m_pending[1];
  if (kind != '[' && kind != 'O') {
    // Esc followed by another key: the Esc cancels.
    m_state = EState::kCancel;
    return true;
  }
  if (m_pending.size() < 3) return false;
  char last = m_pending.back();
  // After "[" a byte from 0x40 to 0x7e ends the sequence; after "O" the third byte always does.
  if (kind == '[' && !(last >= 0x40 && last <= 0x7e)) {
    return m_pending.size() > 16;  // a parameter byte; give up on absurdly long sequences
  }
  std::string params = m_pending.substr(2, m_pending.size() - 3);
  switch (last) {
    case 'C':
      Right();
      break;
    case 'D':
      Left();
      break;
    case 'H':
      m_cursor = 0;
      break;
    case 'F':
      m_cursor = m_text.size();
      break;
    case '~':
      if (params == "3") Delete();
      if (params == "1" || params == "7") m_cursor = 0;
      if (params == "4" || params == "8") m_cursor = m_text.size();
      break;
    default:
      break;  // other keys (up, down, function keys) do nothing
  }
  return true;
}

// Extends the text before the cursor to the longest start shared by all candidates and keeps what
// follows the cursor. With "re" typed and "report" and "repair" offered, the first Tab makes it
// "rep"; the next adds nothing and so stores both candidates for listing.
void CLineEditor::Complete() {
  const std::string typed = m_text.substr(0, m_cursor);
  std::vector<std::string> candidates = m_completer(typed);
  if (candidates.empty()) return;
  std::string common = candidates.front();
  for (const std::string& candidate : candidates) {
    std::size_t n = 0;
    while (n < common.size() && n < candidate.size() && common[n] == candidate[n]) ++n;
    common.resize(n);
  }
  // The shared start must continue what was typed, or it would overwrite it, and the whole line
  // must still fit the byte limit.
  if (common.size() > typed.size() && common.compare(0, typed.size(), typed) == 0 &&
      m_text.size() - typed.size() + common.size() <= m_maxBytes) {
    m_text.replace(0, m_cursor, common);
    m_cursor = common.size();
    return;
  }
  // Nothing more to add: a second Tab in a row lists what the text may become.
  if (m_lastKeyTab && candidates.size() > 1) m_candidates = std::move(candidates);
}

void CLineEditor::Insert(char c) {
  if (m_text.size() >= m_maxBytes) return;
  m_text.insert(m_cursor, 1, c);
  ++m_cursor;
}

void CLineEditor::Left() {
  while (m_cursor > 0) {
    --m_cursor;
    if (!IsContinuation(m_text[m_cursor])) break;
  }
}

void CLineEditor::Right() {
  if (m_cursor >= m_text.size()) return;
  ++m_cursor;
  while (m_cursor < m_text.size() && IsContinuation(m_text[m_cursor])) ++m_cursor;
}

// Left finds the start of the character before the cursor, so all its bytes go at once; at the
// line's start the range is empty.
void CLineEditor::Backspace() {
  std::size_t end = m_cursor;
  Left();
  m_text.erase(m_cursor, end - m_cursor);
}

void CLineEditor::Delete() {
  std::size_t start = m_cursor;
  Right();
  m_text.erase(start, m_cursor - start);
  // Right served only to find the character's end; the cursor goes back to where it was.
  m_cursor = start;
}

std::size_t CLineEditor::CharsBefore(std::size_t byte) const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < byte && i < m_text.size(); ++i) {
    if (!IsContinuation(m_text[i])) ++count;
  }
  return count;
}

// m_scroll, the first visible character, is kept between calls and moves only when the cursor
// would leave the window. With a 6-character prompt and 20 columns the width is 13; a cursor at
// character 15 moves the scroll from 0 to 3 and lands in column 6 + 15 - 3 = 18, counted from 0.
std::string CLineEditor::Render(std::size_t columns) {
  // One column is kept free so the terminal never wraps the line.
  const std::size_t promptWidth = CharsIn(m_prompt) + 1;
  // The comparison also keeps the unsigned subtraction from wrapping on a very narrow terminal,
  // where one character is shown.
  const std::size_t width = columns > promptWidth + 1 ? columns - promptWidth : 1;
  const std::size_t cursorChar = CharsBefore(m_cursor);
  if (cursorChar < m_scroll) m_scroll = cursorChar;
  if (cursorChar >= m_scroll + width) m_scroll = cursorChar - width + 1;

  std::string shown;
  std::size_t index = 0;  // characters seen
  for (std::size_t i = 0; i < m_text.size(); ++i) {
    const char c = m_text[i];
    const bool starts = !IsContinuation(c);
    if (starts) ++index;
    // Continuation bytes get the index of their character, so it is shown or skipped as a whole.
    const std::size_t charIndex = index - 1;
    if (charIndex < m_scroll || charIndex >= m_scroll + width) continue;
    if (m_masked) {
      // One star for each character, not for each byte.
      if (starts) shown += '*';
    } else {
      unsigned char u = static_cast<unsigned char>(c);
      // A control byte can come in with the initial text or a completion; written out raw it would
      // act on the terminal and upset the column count.
      shown += u < 0x20 || u == 0x7f ? '?' : c;
    }
  }
  std::string out = "\r" + m_prompt + shown + "\x1b[K\r";
  const std::size_t column = CharsIn(m_prompt) + cursorChar - m_scroll;
  // Terminals take a count of 0 as 1, so for column 0 the move is left out.
  if (column > 0) out += "\x1b[" + std::to_string(column) + "C";
  return out;
}
