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
  if (m_active) m_display.SetView(nullptr);
}

std::string CTerminalPanel::Render(const SDisplayFields& f, int width) {
  std::string lines;
  auto add = [&](const std::string& line) { lines += Cut(PrintableText(line), width) + "\n"; };
  add(" Local:  " + f.localHost);
  add(" Remote: " + f.remoteHost);
  add(" " + f.status);
  std::string counter = f.countersHidden ? std::string() : f.counter;
  std::string rate = f.countersHidden ? std::string() : f.rate;
  std::string row = " " + f.timeLeft;
  row.resize(std::max<std::size_t>(row.size() + 1, 14), ' ');
  row += counter;
  row.resize(std::max<std::size_t>(row.size() + 1, 36), ' ');
  row += rate;
  add(row);
  if (!f.progressHidden) {
    constexpr int kBar = 40;
    int filled = std::clamp(f.progress, 0, 100) * kBar / 100;
    add(" [" + std::string(static_cast<std::size_t>(filled), '#') +
        std::string(static_cast<std::size_t>(kBar - filled), '-') + "] " + f.percentText);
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
}

void CTerminalPanel::OnDisplayChanged() {
  if (!m_active) return;
  SDisplayFields fields = m_display.Snapshot();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (fields.hidden) {
    Erase();
    m_lastFrame.clear();
    m_active = false;
    return;
  }
  if (fields.frozen) return;
  if (fields.title != m_lastTitle) {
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

void CTerminalPanel::Detach() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_drawnLines = 0;
  m_lastFrame.clear();
}
