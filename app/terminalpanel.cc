#include "app/terminalpanel.h"

#include "platform/terminaltext.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int TerminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string Cut(const std::string& line, int width) {
  return static_cast<int>(line.size()) > width ? line.substr(0, static_cast<std::size_t>(width))
                                               : line;
}

}  // namespace

CTerminalPanel::CTerminalPanel(CDisplay& display, int fd)
    : m_display(display), m_fd(fd), m_active(::isatty(fd) == 1) {
  if (m_active) m_display.SetView(this);
}

CTerminalPanel::~CTerminalPanel() {
  Close();
  m_display.SetView(nullptr);
}

std::string CTerminalPanel::Render(const SDisplayFields& f, int width) {
  std::string lines;
  auto add = [&](const std::string& line) { lines += Cut(PrintableText(line), width) + "\n"; };
  add(" Local:  " + f.localHost);
  add(" Remote: " + f.remoteHost);
  add(" " + f.status);
  std::string counter = f.countersHidden ? std::string() : f.counter;
  std::string rate = f.countersHidden ? std::string() : f.rate;
  // Time left on the left, the counter in the middle, the rate on the right, as the window has
  // them; where that does not fit, they move closer together so that none is cut off.
  std::string row = " " + f.timeLeft;
  row.resize(std::max<std::size_t>(row.size() + 1, 14), ' ');
  row += counter;
  row.resize(std::max<std::size_t>(row.size() + 1, 36), ' ');
  row += rate;
  if (static_cast<int>(row.size()) > width) row = " " + f.timeLeft + " " + counter + " " + rate;
  add(row);
  if (!f.progressHidden) {
    // The bar gives way on a narrow terminal; the percentage after it stays in sight.
    const int bar = std::clamp(width - 8, 0, 40);
    int filled = std::clamp(f.progress, 0, 100) * bar / 100;
    add(" [" + std::string(static_cast<std::size_t>(filled), '#') +
        std::string(static_cast<std::size_t>(bar - filled), '-') + "] " + f.percentText);
  } else {
    add("");
  }
  return lines;
}

void CTerminalPanel::Erase() {
  if (m_drawnLines > 0) {
    WriteAll(m_fd, "\r\033[" + std::to_string(m_drawnLines) + "F\033[J");
  }
  m_drawnLines = 0;
  m_lastFrame.clear();
}

void CTerminalPanel::RestoreTitle() {
  // The terminal's own title was saved before the first title was set (where it keeps a stack).
  if (m_titlePushed) WriteAll(m_fd, "\033[23;0t");
  m_titlePushed = false;
}

void CTerminalPanel::OnDisplayChanged() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  SDisplayFields fields = m_display.Snapshot();
  if (fields.hidden) {
    Erase();
    RestoreTitle();
    m_active = false;
    return;
  }
  if (fields.frozen) return;
  if (fields.title != m_lastTitle) {
    if (!m_titlePushed) {
      WriteAll(m_fd, "\033[22;0t");
      m_titlePushed = true;
    }
    m_lastTitle = fields.title;
    WriteAll(m_fd, "\033]0;" + PrintableText(fields.title) + "\007");
  }
  std::string frame = Render(fields, TerminalWidth(m_fd) - 1);
  if (frame == m_lastFrame && m_drawnLines > 0) return;
  std::string out;
  if (m_drawnLines > 0) out = "\r\033[" + std::to_string(m_drawnLines) + "F\033[J";
  out += frame;
  WriteAll(m_fd, out);
  m_lastFrame = frame;
  m_drawnLines = static_cast<int>(std::count(frame.begin(), frame.end(), '\n'));
}

void CTerminalPanel::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_active) Erase();
}

void CTerminalPanel::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  Erase();
  RestoreTitle();
  m_active = false;
}
