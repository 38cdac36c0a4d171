#include "groups/local/promptdialog.h"

#include "platform/terminaltext.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace {

std::size_t CharCount(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::string StandardInputTerminal() {
  if (!::isatty(0)) return std::string();
  std::string path(256, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    int rc = ::ttyname_r(0, path.data(), path.size());
    if (rc == 0) {
      path.resize(path.find('\0'));
      return path;
    }
    if (rc != ERANGE) break;
    path.resize(path.size() * 4);
  }
  return std::string();
}

CPromptDlg::~CPromptDlg() { Close(); }

void CPromptDlg::SetTexts(const std::string& question, const std::string& defaultText,
                          bool password) {
  m_promptText = question;
  m_defaultText = defaultText;
  m_password = password;
}

bool CPromptDlg::Open(const std::string& ttyPath) {
  Close();
  m_fd = ::open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (m_fd < 0) return false;
  // A run in the background may not take the terminal: changing its settings or reading it
  // would stop the whole process. Such a run has no terminal to ask on.
  const pid_t foreground = ::tcgetpgrp(m_fd);
  if ((foreground >= 0 && foreground != ::getpgrp()) || ::tcgetattr(m_fd, &m_saved) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  termios& raw = m_raw;
  raw = m_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(m_fd, TCSANOW, &raw) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  m_editor = std::make_unique<CLineEditor>(m_defaultText, m_password, kMaxAnswer);
  m_editor->SetPrompt(m_prompt);
  if (m_completer) m_editor->SetCompleter(m_completer);
  if (!m_title.empty()) {
    Write("\x1b[22;0t\x1b]0;" + PrintableText(m_title) + "\x07");
    m_titleShown = true;
  }
  ShowQuestion();
  return true;
}

void CPromptDlg::ShowQuestion() {
  const std::string question = PrintableText(m_promptText);
  const std::size_t columns = Columns();
  const std::size_t chars = CharCount(question);
  m_questionRows = chars == 0 ? 1 : (chars + columns - 1) / columns;
  Write("\r\n" + question + "\r\n");
  ++m_questionRows;  // the blank line that sets the dialog off from what is above
  Redraw();
}

void CPromptDlg::Suspend() {
  // The terminal's signals are off while asking, so Ctrl-Z arrives as a key. The dialog gives
  // its rows to the shell's lines and is shown anew after fg.
  Write(EraseText());
  if (m_suspendHook) m_suspendHook(true);
  ::tcsetattr(m_fd, TCSANOW, &m_saved);
  ::kill(::getpid(), SIGSTOP);
  ::tcsetattr(m_fd, TCSANOW, &m_raw);
  if (m_suspendHook) m_suspendHook(false);
  ShowQuestion();
}

std::size_t CPromptDlg::Columns() const {
  winsize size{};
  if (m_fd >= 0 && ::ioctl(m_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void CPromptDlg::Write(const std::string& text) {
  std::size_t done = 0;
  int stalls = 0;
  while (done < text.size() && m_fd >= 0) {
    ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && ++stalls < 100) {
      ::usleep(1000);  // the terminal's output queue is full for a moment
      continue;
    }
    return;
  }
}

void CPromptDlg::Redraw() {
  if (m_editor) Write(m_editor->Render(Columns()));
}

CLineEditor::EState CPromptDlg::OnReadable() {
  if (m_fd < 0 || !m_editor) return CLineEditor::EState::kCancel;
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n > 0) {
      std::string_view keys(buffer, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t stop = keys.find('\x1a');  // Ctrl-Z
        CLineEditor::EState state = m_editor->Feed(keys.substr(0, stop));
        if (state != CLineEditor::EState::kEditing) return state;
        std::vector<std::string> candidates = m_editor->TakeCandidates();
        if (!candidates.empty()) ListCandidates(candidates);
        if (stop == std::string_view::npos) break;
        Suspend();
        keys.remove_prefix(stop + 1);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    return CLineEditor::EState::kCancel;  // the terminal hung up
  }
  Redraw();
  return CLineEditor::EState::kEditing;
}

void CPromptDlg::ListCandidates(const std::vector<std::string>& candidates) {
  // As a shell lists them: the names without their folder, in columns, above the answer line.
  std::vector<std::string> names;
  std::size_t widest = 1;
  for (const std::string& candidate : candidates) {
    std::size_t slash = candidate.rfind('/', candidate.size() > 1 ? candidate.size() - 2 : 0);
    std::string name = PrintableText(slash == std::string::npos ? candidate
                                                                : candidate.substr(slash + 1));
    widest = std::max(widest, CharCount(name) + 2);
    names.push_back(std::move(name));
  }
  const std::size_t perRow = std::max<std::size_t>(1, (Columns() - 1) / widest);
  std::string text = "\r\x1b[K";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += names[i];
    const bool rowEnds = (i + 1) % perRow == 0 || i + 1 == names.size();
    if (rowEnds) {
      text += "\r\n";
      ++m_questionRows;
    } else {
      text += std::string(widest - CharCount(names[i]), ' ');
    }
  }
  Write(text);
}

std::string CPromptDlg::EraseText() const {
  // Clear the question and the answer line line by line, leaving the cursor where the dialog
  // began (never an erase to the end of the screen, which some terminals copy into history).
  const std::string up =
      m_questionRows > 0 ? "\x1b[" + std::to_string(m_questionRows) + "A" : std::string();
  std::string erase = "\r" + up + "\x1b[2K";
  for (std::size_t i = 0; i < m_questionRows; ++i) erase += "\x1b[B\x1b[2K";
  return erase + up;
}

void CPromptDlg::Close() {
  if (m_fd < 0) return;
  std::string erase = EraseText();
  if (m_titleShown) erase += "\x1b[23;0t";
  m_titleShown = false;
  Write(erase);
  ::tcsetattr(m_fd, TCSANOW, &m_saved);
  ::close(m_fd);
  m_fd = -1;
}
