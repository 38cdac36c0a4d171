/*
 * Runs a panel on a pseudo-terminal and checks its pacing by the bytes it writes. A test changes
 * the display, pumps the loop so that the 100 ms ticks run, and searches the text read back from
 * the master side. That text only grows during a test, so positions in it give the order of
 * drawing.
 */
#include "app/terminalpanel.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "platform/looptest.h"

namespace {

// A panel drawing on a pseudo-terminal, with what it drew read back from the master side.
class TerminalPanelPacing : public CLoopTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_panel = std::make_unique<CTerminalPanel>(m_display, m_slave);
    ASSERT_TRUE(m_panel->Active());
    m_panel->StartPacing(m_loop, [this] { ++m_renewals; });
  }
  void TearDown() override {
    // The panel goes first, because closing it still writes its erase sequence to the slave.
    m_panel.reset();
    ::close(m_slave);
    ::close(m_master);
  }
  const std::string& Drawn() {
    char buffer[4096];
    // The master is non-blocking, so read fails once nothing is left and the loop ends instead of
    // hanging.
    for (ssize_t got; (got = ::read(m_master, buffer, sizeof buffer)) > 0;) {
      m_drawn.append(buffer, static_cast<std::size_t>(got));
    }
    return m_drawn;
  }
  void Status(const std::string& text) {
    m_display.Update([&](SDisplayFields& f) { f.status = text; });
  }

  int m_master = -1;
  int m_slave = -1;
  CDisplay m_display;
  std::unique_ptr<CTerminalPanel> m_panel;
  std::string m_drawn;
  int m_renewals = 0;
};

TEST_F(TerminalPanelPacing, ABurstOfChangesIsDrawnOnceWithItsLastState) {
  Status("first status");
  EXPECT_NE(Drawn().find("first status"), std::string::npos);  // a lone change shows at once
  for (int i = 0; i < 50; ++i) Status("burst " + std::to_string(i));
  EXPECT_EQ(Drawn().find("burst"), std::string::npos);  // within 100 ms: left to the tick
  ASSERT_TRUE(PumpFor([this] { return Drawn().find("burst 49") != std::string::npos; }, 2000));
  EXPECT_EQ(Drawn().find("burst 48"), std::string::npos);
  // Each second the transfer figures are renewed, with nothing else changing.
  ASSERT_TRUE(PumpFor([this] { return m_renewals >= 1; }, 3000));
}

TEST_F(TerminalPanelPacing, ATransfersLastFrameIsDrawnThoughItsFiguresWereCleared) {
  // Drawn at once, so the change after it falls within 100 ms and stays pending; TransferEnding
  // keeps a frame only while a change is pending.
  Status("Retrieving a.bin");
  Drawn();
  m_display.Update([](SDisplayFields& f) {
    f.liveCounter = "4096/4096";
    f.progressHidden = false;
    f.progress = 100;
    f.percentText = "100%";
  });
  m_display.TransferEnding();  // as the meter says before its reset
  m_display.Update([](SDisplayFields& f) {
    f.liveCounter.clear();
    f.progressHidden = true;
    f.percentText.clear();
    f.status = "Next command";
  });
  ASSERT_TRUE(PumpFor([this] { return Drawn().find("Next command") != std::string::npos; }, 2000));
  // One tick draws the kept frame and the next one the cleared state, so the counter must come
  // before the new status.
  const std::size_t last = Drawn().find("4096/4096");
  ASSERT_NE(last, std::string::npos) << Drawn();
  EXPECT_NE(Drawn().find("100%", last), std::string::npos);
  EXPECT_LT(last, Drawn().find("Next command"));
}

}  // namespace
