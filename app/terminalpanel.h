// CTerminalPanel: the progress window as a few lines on standard error, redrawn in place when
// the display model changes (hosts, status, time left, counter, rate, bar and percentage), with
// the window title as the terminal's title; at the end of the run it is removed and the title
// put back. It draws only on a terminal, never while a question is open or a program shares the
// terminal, and never again after the window was hidden or closed; it owns no display state.
//
// Pacing: once StartPacing gave it the loop, a change is drawn at once when the last frame is at
// least 100 ms old, else at the next tick of a 100 ms timer, so a flood of changes costs at most
// ten frames a second; every second the transfer figures are renewed, so a stalled transfer
// shows its live counter and falling rate; a transfer's last frame is kept for the next tick
// when its figures are cleared before it was drawn. The window size is read at the start and
// on a resize only.
//
// Drawing in place: the cursor rests at the start of the panel's last line, so a redraw moves up
// over the lines above it and rewrites each one, erasing to its end. It never clears to the end
// of the screen (some terminals copy a whole screen into their history for that) and never
// writes more lines than the window has rows or wider than it has columns, so nothing scrolls or
// wraps while the panel stands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/display.h"

class CLoopTimer;
class CMessageLoop;

class CTerminalPanel : public IDisplayView {
 public:
  // fd is where to draw (standard error); nothing is drawn when it is not a terminal.
  CTerminalPanel(CDisplay& display, int fd);
  ~CTerminalPanel() override;
  CTerminalPanel(const CTerminalPanel&) = delete;
  CTerminalPanel& operator=(const CTerminalPanel&) = delete;

  // From here on, draws at its own pace on `loop` (on the loop's thread); `renew` refreshes the
  // transfer figures once a second (it may change the display).
  void StartPacing(CMessageLoop& loop, std::function<void()> renew);
  void OnDisplayChanged() override;
  void OnTransferEnding() override;
  // Takes the panel off the screen so that another line (an error) can be written where it
  // was, after drawing a change still waiting for its tick; the next change draws it again
  // below that line.
  void Clear();
  // The window closes: the panel is removed, the terminal's title restored, nothing drawn again.
  void Close();
  // The window changed size: the panel is drawn again where it stands, for the new size.
  void OnResize();
  // The process is about to stop (Ctrl-Z): the panel is taken off and the title given back,
  // so the shell's lines take its place.
  void OnSuspend();
  // The process goes on after a stop: the panel is drawn once more (below what the shell wrote,
  // when it had been taken off).
  void OnContinue();
  bool Active() const { return m_active; }

  // The panel's lines for a snapshot, each cut to `width` columns and ended by "\n" (for tests).
  static std::string Render(const SDisplayFields& fields, int width);
  // The lines themselves; a window of fewer than five rows keeps the last `rows` of them.
  static std::vector<std::string> Lines(const SDisplayFields& fields, int width, int rows);

 private:
  void DrawLocked(bool force);
  void DrawFieldsLocked(const SDisplayFields& fields, bool force);
  void OnTick();
  void EraseLocked();
  // From the panel's last line (where the cursor rests) to the start of its first line, for a
  // window `columns` wide (lines drawn wider than that now take more rows).
  std::string UpToTop(int columns) const;
  void RestoreTitle();
  void Write(const std::string& text);

  struct SWindow {
    int columns = 80;
    int rows = 24;
  };
  static SWindow ReadWindowSize(int fd);

  CDisplay& m_display;
  int m_fd;
  bool m_active;
  std::mutex m_mutex;
  SWindow m_window;
  std::unique_ptr<CLoopTimer> m_timer;
  std::function<void()> m_renew;
  unsigned m_ticks = 0;
  bool m_dirty = false;  // a change not drawn yet
  std::chrono::steady_clock::time_point m_lastDraw{};
  std::optional<SDisplayFields> m_lastOfTransfer;  // a transfer's last frame, not drawn yet
  std::vector<std::string> m_drawn;      // the lines on the screen, top to bottom
  std::vector<int> m_drawnColumns;       // how many columns each of them takes
  bool m_aside = false;                  // taken off while a program shares the terminal
  bool m_frozen = false;                 // standing still while a question is open
  std::string m_lastTitle;
  bool m_titlePushed = false;
};
