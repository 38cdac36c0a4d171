// CTerminalPanel: the progress window as a few lines on standard error, redrawn in place when
// the display model changes (hosts, status, time left, counter, rate, bar and percentage), with
// the window title as the terminal's title; at the end of the run it is removed and the title
// put back. It draws only on a terminal, never while a question is open, and never again after
// the window was hidden or closed; it owns no display state of its own.
#pragma once

#include <mutex>
#include <string>

#include "engine/display.h"

class CTerminalPanel : public IDisplayView {
 public:
  // fd is where to draw (standard error); nothing is drawn when it is not a terminal.
  CTerminalPanel(CDisplay& display, int fd);
  ~CTerminalPanel() override;
  CTerminalPanel(const CTerminalPanel&) = delete;
  CTerminalPanel& operator=(const CTerminalPanel&) = delete;

  void OnDisplayChanged() override;
  // Takes the panel off the screen so that another line (an error) can be written where it
  // was; the next change draws it again below that line.
  void Clear();
  // The window closes: the panel is removed, the terminal's title restored, nothing drawn again.
  void Close();
  bool Active() const { return m_active; }

  // The panel's lines for a snapshot, each cut to `width` columns (for tests).
  static std::string Render(const SDisplayFields& fields, int width);

 private:
  void Erase();
  void RestoreTitle();
  CDisplay& m_display;
  int m_fd;
  bool m_active;
  std::mutex m_mutex;
  int m_drawnLines = 0;
  std::string m_lastFrame;
  std::string m_lastTitle;
  bool m_titlePushed = false;
};
