/*
 * Runs the question dialog against a pseudo-terminal, with the test in the place of the user. The
 * dialog opens the slave side by its name, the test writes keys to the master and reads back what
 * was drawn. The dialog must be open before keys are typed, since opening it turns off the
 * terminal's own echo. Then its descriptor is polled and OnReadable called until the answer is
 * finished or cancelled.
 */
#include "groups/local/promptdialog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal: the dialog opens the slave by name, the test types on the master.
class CPty {
 public:
  // A constructor cannot use the ASSERT macros, so the result is kept for the test to check
  // through Ok().
  CPty() {
    char name[256] = {};
    m_ok = ::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0;
    m_name = name;
  }
  ~CPty() {
    if (m_master >= 0) ::close(m_master);
    // Holding the slave open keeps the terminal alive after the dialog closes its own descriptor,
    // so its restored settings can still be read.
    if (m_slave >= 0) ::close(m_slave);
  }
  bool Ok() const { return m_ok; }
  const std::string& Name() const { return m_name; }
  int Slave() const { return m_slave; }
  void Type(const std::string& keys) {
    // A failed ASSERT leaves only this method; the test itself goes on.
    ASSERT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string Screen() {
    std::string out;
    char buffer[4096];
    pollfd fd{m_master, POLLIN, 0};
    // Output counts as finished after 50 ms of silence. What is read is used up, so a second call
    // returns only what was drawn since.
    while (::poll(&fd, 1, 50) == 1) {
      ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_name;
  bool m_ok = false;
};

// Waits for the dialog's descriptor and lets it read, until it leaves the editing state.
CLineEditor::EState Answer(CPromptDlg& dlg) {
  // At most 100 waits of 100 ms, about ten seconds; then the editing state is returned and the
  // caller's check fails instead of hanging.
  for (int i = 0; i < 100; ++i) {
    pollfd fd{dlg.Fd(), POLLIN, 0};
    if (::poll(&fd, 1, 100) != 1) continue;
    CLineEditor::EState state = dlg.OnReadable();
    if (state != CLineEditor::EState::kEditing) return state;
  }
  return CLineEditor::EState::kEditing;
}

}  // namespace

TEST(PromptDialog, AsksOnTheTerminalAndRestoresIt) {
  CPty pty;
  ASSERT_TRUE(pty.Ok());
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.Slave(), &before), 0);
  CPromptDlg dlg;
  dlg.SetTexts("Which folder?", "/srv/in", false);
  ASSERT_TRUE(dlg.Open(pty.Name()));
  std::string screen = pty.Screen();
  EXPECT_NE(screen.find("Which folder?"), std::string::npos);
  EXPECT_NE(screen.find("> /srv/in"), std::string::npos);
  termios during{};
  // Settings belong to the terminal and not to a descriptor, so the test's own slave shows what
  // the dialog changed.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // Two backspaces turn "/srv/in" into "/srv/", and "out" completes it.
  pty.Type("\x7f\x7fout\r");
  EXPECT_EQ(Answer(dlg), CLineEditor::EState::kOk);
  EXPECT_EQ(dlg.GetResult(), "/srv/out");
  dlg.Close();
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(PromptDialog, MaskedAnswersNeverReachTheScreen) {
  CPty pty;
  ASSERT_TRUE(pty.Ok());
  CPromptDlg dlg;
  dlg.SetTexts("Password", "", true);
  ASSERT_TRUE(dlg.Open(pty.Name()));
  pty.Type("hunter2");
  pollfd fd{dlg.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 5000), 1);
  // The answer is read before Enter is typed because the line is redrawn only while editing goes
  // on. With Enter in the same read, no stars would be drawn.
  EXPECT_EQ(dlg.OnReadable(), CLineEditor::EState::kEditing);
  pty.Type("\r");
  EXPECT_EQ(Answer(dlg), CLineEditor::EState::kOk);
  EXPECT_EQ(dlg.GetResult(), "hunter2");
  // This is the first read of the screen, so it covers everything since the dialog opened.
  std::string screen = pty.Screen();
  EXPECT_EQ(screen.find("hunter"), std::string::npos);
  EXPECT_NE(screen.find("*******"), std::string::npos);
}

TEST(PromptDialog, CancelKeysAndAMissingTerminal) {
  using EState = CLineEditor::EState;
  const std::pair<const char*, EState> keys[] = {
      {"\x1b", EState::kCancel}, {"\x04", EState::kCancel}, {"\x03", EState::kInterrupt}};
  for (const auto& [key, state] : keys) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CPromptDlg dlg;
    dlg.SetTexts("Go on?", "", false);
    ASSERT_TRUE(dlg.Open(pty.Name()));
    pty.Type(key);
    EXPECT_EQ(Answer(dlg), state) << key;
  }
  CPromptDlg dlg;
  dlg.SetTexts("Anyone?", "", false);
  EXPECT_FALSE(dlg.Open("/nonexistent/tty"));
  // This path does open, but reading terminal settings from it fails, so the dialog must close the
  // descriptor again and reset it to -1.
  EXPECT_FALSE(dlg.Open("/dev/null"));  // not a terminal
  EXPECT_EQ(dlg.Fd(), -1);
}
