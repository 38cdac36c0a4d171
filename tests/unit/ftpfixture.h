// CFtpFixture: an ftp handler whose connections are fake streams the test plays the server on:
// it delivers replies and data, hands each notice to the handler and reads what was sent.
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
    m_ftp.SetStreamOpener([this](bool bulk, const char*&, int&) {
      auto stream = std::make_unique<CFakeStream>(0x7000 + ++m_opened);
      (bulk ? m_data : m_control) = stream.get();
      return std::unique_ptr<IStream>(std::move(stream));
    });
    m_ftp.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
    Run("localpath", m_local.Path());
    TakeSteps();
  }

  int Run(const std::string& command, const std::string& argument = "") {
    return m_ftp.Dispatch(command, argument);
  }
  int Notify(CFakeStream* stream, long event, int error = 0) {
    return m_ftp.OnAsync(stream->Handle(), MAKELPARAM(static_cast<unsigned>(event),
                                                      static_cast<unsigned>(error)));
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
    ASSERT_EQ(m_ftp.OnHostLookup(0, 0), 1);
    ASSERT_NE(m_control, nullptr);
    EXPECT_EQ(m_control->m_connectedTo.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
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
    ASSERT_NE(m_data, nullptr);
    EXPECT_EQ(ntohs(m_data->m_connectedTo.sin_port), 4 * 256 + 1);
  }

  CScratchDir m_local;
  CFakeDialog m_dialog;
  CScriptEngine m_engine;
  CFtpGroup m_ftp;
  CFakeStream* m_control = nullptr;  // the latest of each kind; the handler owns them
  CFakeStream* m_data = nullptr;
  int m_opened = 0;
};
