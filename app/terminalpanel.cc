#include "app/terminalpanel.h"

#include "platform/looptimer.h"
#include "platform/terminaltext.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Columns a line takes: its characters, UTF-8 continuation bytes not counted.
int Columns(const std::string& line) {
  int count = 0;
  for (unsigned char c : line) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// At most `width` characters, never cutting one in two.
std::string Cut(const std::string& line, int width) {
  int count = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && count++ == width) {
      return line.substr(0, i);
    }
  }
  return line;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Up(int rows) { return rows > 0 ? "\033[" + std::to_string(rows) + "A" : ""; }

constexpr int kPanelLines = 5;
constexpr unsigned kTickMs = 100;               // at most ten frames a second
constexpr unsigned kTicksPerRenew = 1000 / kTickMs;  // the transfer figures once a second

}  // namespace

CTerminalPanel::SWindow CTerminalPanel::ReadWindowSize(int fd) {
  SWindow window;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0) {
    if (size.ws_col > 0) window.columns = size.ws_col;
    if (size.ws_row > 0) window.rows = size.ws_row;
  }
  return window;
}

CTerminalPanel::CTerminalPanel(CDisplay& display, int fd)
    : m_display(display), m_fd(fd), m_active(::isatty(fd) == 1) {
  if (m_active) {
    m_window = ReadWindowSize(fd);
    m_display.SetView(this);
  }
}

CTerminalPanel::~CTerminalPanel() {
  Close();
  m_display.SetView(nullptr);
}

void CTerminalPanel::StartPacing(CMessageLoop& loop, std::function<void()> renew) {
  if (!m_active) return;
  m_renew = std::move(renew);
  m_timer = std::make_unique<CLoopTimer>(loop, [this] { OnTick(); });
  m_timer->Start(kTickMs);
}

void CTerminalPanel::OnTick() {
  if (++m_ticks % kTicksPerRenew == 0 && m_renew) m_renew();  // may come back through a change
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  if (m_lastOfTransfer) {
    SDisplayFields last = std::move(*m_lastOfTransfer);
    m_lastOfTransfer.reset();
    DrawFieldsLocked(last, false);
    m_dirty = true;  // what came after it follows at the next tick
    return;
  }
  if (m_dirty) DrawLocked(false);
}

void CTerminalPanel::OnTransferEnding() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_active && m_timer && m_dirty) m_lastOfTransfer = m_display.Snapshot();
}

std::vector<std::string> CTerminalPanel::Lines(const SDisplayFields& f, int width, int rows) {
  std::vector<std::string> lines;
  // No trailing blanks: a terminal that rewraps on a resize would give them rows of their own.
  auto add = [&](const std::string& line) {
    std::string shown = Cut(PrintableText(line), width);
    shown.erase(shown.find_last_not_of(' ') + 1);
    lines.push_back(std::move(shown));
  };
  add(" Local:  " + f.localHost);
  add(" Remote: " + f.remoteHost);
  add(" " + f.status);
  // The live texts where the meter gave them, else those of the window.
  const std::string& shownCounter = f.liveCounter.empty() ? f.counter : f.liveCounter;
  const std::string& shownRate = f.liveRate.empty() ? f.rate : f.liveRate;
  const std::string& timeLeft = f.liveTimeLeft.empty() ? f.timeLeft : f.liveTimeLeft;
  std::string counter = f.countersHidden ? std::string() : shownCounter;
  std::string rate = f.countersHidden ? std::string() : shownRate;
  // Time left on the left, the counter in the middle, the rate on the right, as the window has
  // them; where that does not fit, they move closer together so that none is cut off.
  std::string row = " " + timeLeft;
  row.resize(std::max<std::size_t>(row.size() + 1, 14), ' ');
  row += counter;
  row.resize(std::max<std::size_t>(row.size() + 1, 36), ' ');
  row += rate;
  if (static_cast<int>(row.size()) > width) row = " " + timeLeft + " " + counter + " " + rate;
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
  // A short window keeps the lines that move: status, counters and bar before the hosts.
  const int keep = std::clamp(rows, 1, kPanelLines);
  lines.erase(lines.begin(), lines.end() - keep);
  return lines;
}

std::string CTerminalPanel::Render(const SDisplayFields& fields, int width) {
  std::string text;
  for (const std::string& line : Lines(fields, width, kPanelLines)) text += line + "\n";
  return text;
}

void CTerminalPanel::Write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string CTerminalPanel::UpToTop(int columns) const {
  int rows = 0;
  for (std::size_t i = 0; i + 1 < m_drawnColumns.size(); ++i) {
    // A terminal that rewraps its lines on a resize gives a line wider than the window more rows.
    rows += std::max(1, (m_drawnColumns[i] + columns - 1) / columns);
  }
  return "\r" + Up(rows);
}

void CTerminalPanel::EraseLocked() {
  if (m_drawn.empty()) return;
  const int columns = m_window.columns;
  int rows = 0;
  for (int c : m_drawnColumns) rows += std::max(1, (c + columns - 1) / columns);
  Write(UpToTop(columns) + "\033[2K" + Repeat("\033[B\033[2K", rows - 1) + Up(rows - 1) + "\r");
  m_drawn.clear();
  m_drawnColumns.clear();
}

void CTerminalPanel::RestoreTitle() {
  // The terminal's own title was saved before the first title was set (where it keeps a stack).
  if (m_titlePushed) Write("\033[23;0t");
  m_titlePushed = false;
  m_lastTitle.clear();
}

void CTerminalPanel::DrawLocked(bool force) {
  if (!m_active) return;
  DrawFieldsLocked(m_display.Snapshot(), force);
}

void CTerminalPanel::DrawFieldsLocked(const SDisplayFields& fields, bool force) {
  m_dirty = false;
  m_lastDraw = std::chrono::steady_clock::now();
  if (fields.hidden) {
    EraseLocked();
    RestoreTitle();
    m_active = false;
    return;
  }
  if (fields.aside) {
    // A program writes to this terminal now: its lines start where the panel stood.
    if (!m_aside) EraseLocked();
    m_aside = true;
    return;
  }
  if (fields.frozen) {
    m_aside = false;
    m_frozen = true;
    return;
  }
  if (m_aside || m_frozen) force = true;
  m_aside = false;
  m_frozen = false;
  if (fields.title != m_lastTitle) {
    if (!m_titlePushed) {
      Write("\033[22;0t");
      m_titlePushed = true;
    }
    m_lastTitle = fields.title;
    Write("\033]0;" + PrintableText(fields.title) + "\007");
  }
  const SWindow window = m_window;
  std::vector<std::string> lines = Lines(fields, window.columns - 1, window.rows);
  if (!force && lines == m_drawn) return;

  std::string out;
  int oldRows = 0;
  if (!m_drawn.empty()) {
    out = UpToTop(window.columns);
    for (int c : m_drawnColumns) oldRows += std::max(1, (c + window.columns - 1) / window.columns);
  }
  const int count = static_cast<int>(lines.size());
  for (int i = 0; i < count; ++i) {
    out += lines[static_cast<std::size_t>(i)] + "\033[K";
    if (i + 1 < count) out += "\r\n";
  }
  // Rows the panel held before and holds no more (a taller panel, or lines a resize rewrapped).
  if (oldRows > count) {
    out += Repeat("\033[B\033[2K", oldRows - count) + Up(oldRows - count);
  }
  out += "\r";
  Write(out);
  m_drawn = std::move(lines);
  m_drawnColumns.clear();
  for (const std::string& line : m_drawn) m_drawnColumns.push_back(Columns(line));
}

void CTerminalPanel::OnDisplayChanged() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  if (m_timer && !m_aside && !m_frozen) {
    // Taking the panel off for a program or a question cannot wait for the next tick.
    SDisplayFields::SModes modes = m_display.Modes();
    const bool waits = std::chrono::steady_clock::now() - m_lastDraw <
                       std::chrono::milliseconds(kTickMs);
    if (!modes.hidden && !modes.aside && !modes.frozen && waits) {
      m_dirty = true;
      return;
    }
  }
  DrawLocked(false);
}

void CTerminalPanel::OnResize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  m_window = ReadWindowSize(m_fd);
  if (!m_drawn.empty()) DrawLocked(true);
}

void CTerminalPanel::OnSuspend() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  EraseLocked();
  RestoreTitle();
}

void CTerminalPanel::OnContinue() {
  std::lock_guard<std::mutex> lock(m_mutex);
  DrawLocked(true);
}

void CTerminalPanel::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  // What the run showed when it failed is drawn before the error line takes its place.
  if (m_dirty) DrawLocked(false);
  EraseLocked();
}

void CTerminalPanel::Close() {
  m_timer.reset();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return;
  EraseLocked();
  RestoreTitle();
  m_active = false;
}
