// CFtpFixture: an ftp handler whose connections are fake streams (from a fake opener) the test
// plays the server on: it delivers replies and data, hands each notice to the handler and reads
// what was sent.
// Each test owns one; the handler never reaches the network.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "tests/unit/fakedialog.h"
#include "tests/unit/fakestream.h"
#include "tests/unit/scratchdir.h"

class CFtpFixture : public ::testing::Test {
 protected:
  using Steps = std::vector<int>;

  CFtpFixture() {
    m_dialog.m_opener = &m_opener;
    m_ftp.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
    Run("localpath", m_local.Path());
    TakeSteps();
  }

  int Run(const std::string& command, const std::string& argument = "") {
    return m_ftp.Dispatch(command, argument);
  }
  // Hands one notice to the handler: 0 when it failed the step (the error step it posted is
  // taken here), else 1.
  int Notify(CFakeStream* stream, long event, int error = 0) {
    std::size_t before = m_dialog.m_steps.size();
    stream->Deliver(event, error);
    Sync();
    if (m_ftp.LastNoticeResult() != 0) return 1;
    if (m_dialog.m_steps.size() > before && m_dialog.m_steps.back() == STEP_ERROR)
      m_dialog.m_steps.pop_back();
    return 0;
  }
  // The latest stream of each kind the handler asked for.
  void Sync() {
    m_control = m_opener.m_control;
    m_data = m_opener.m_data;
  }
  // Runs what the loop holds now (a lookup's completion).
  void Pump() {
    for (int i = 0; i < 10; ++i) m_dialog.m_loop.PumpOnce(0);
    Sync();
  }
  // The server sends `text` on the control connection and the handler reads it.
  int Reply(const std::string& text) {
    m_control->m_incoming += text;
    return Notify(m_control, FD_READ);
  }
  Steps TakeSteps() {
    Steps steps = m_dialog.m_steps;
    m_dialog.m_steps.clear();
    return steps;
  }
  std::string TakeSent() {
    std::string sent = m_control->m_written;
    m_control->m_written.clear();
    return sent;
  }
  // Opens the control connection to 127.0.0.1 and takes the greeting.
  void Open() {
    ASSERT_EQ(Run("open", "127.0.0.1"), 1);
    Pump();
    ASSERT_NE(m_control, nullptr);
    EXPECT_EQ(m_control->m_connectedTo.Text(), "127.0.0.1");
    EXPECT_EQ(Notify(m_control, FD_CONNECT), 1);
    EXPECT_EQ(Reply("220 ready\r\n"), 1);
    ASSERT_EQ(TakeSteps(), Steps{STEP_NEXT});
  }
  // Passive mode, and the PASV exchange a transfer command starts with; the command is then
  // dispatched again, as the controller repeats it, and opens the data connection.
  void PassiveTransfer(const std::string& command, const std::string& argument) {
    ASSERT_EQ(Run("setting", "passive"), 1);
    TakeSteps();
    ASSERT_EQ(Run(command, argument), 1);
    ASSERT_EQ(TakeSent(), "PASV\r\n");
    ASSERT_EQ(Reply("227 Entering Passive Mode (127,0,0,1,4,1)\r\n"), 1);
    ASSERT_EQ(TakeSteps(), Steps{STEP_REPEAT});
    ASSERT_EQ(Run(command, argument), 1);
    Sync();
    ASSERT_NE(m_data, nullptr);
    EXPECT_EQ(m_data->m_connectedTo.Port(), 4 * 256 + 1);
  }

  CScratchDir m_local;
  CFakeDialog m_dialog;
  CScriptEngine m_engine;
  CFakeOpener m_opener;
  CFtpGroup m_ftp;
  CFakeStream* m_control = nullptr;  // the latest of each kind; the handler owns them
  CFakeStream* m_data = nullptr;
};
