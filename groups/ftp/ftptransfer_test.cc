// Transfers over fake streams: a download ends only with both its final reply and the end of
// its data, in either order; a failed data connection abandons the transfer and its late reply;
// an upload yields to the loop between bursts of chunks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/socketerror.h"
#include "tests/unit/ftpfixture.h"

namespace {

class FtpTransfer : public CFtpFixture {
 protected:
  // The server's side of a finished data connection: the bytes, then its close.
  void SendDataAndClose(const std::string& bytes) {
    m_data->m_incoming = bytes;
    EXPECT_EQ(Notify(m_data, FD_READ), 1);
    m_data->m_peerClosed = true;
    EXPECT_EQ(Notify(m_data, FD_CLOSE), 1);
    // The close asks to be read once more, and that read sees the end of the data.
    EXPECT_EQ(m_data->m_readRequests, 1);
    EXPECT_EQ(Notify(m_data, FD_READ), 1);
  }
  std::size_t FilesInLocalFolder() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_local.Path())) {
      (void)entry;
      ++count;
    }
    return count;
  }
};

TEST_F(FtpTransfer, ADownloadEndsWithBothItsReplyAndItsDataInEitherOrder) {
  for (bool replyFirst : {false, true}) {
    Open();
    if (HasFatalFailure()) return;
    PassiveTransfer("get", "f.txt");
    if (HasFatalFailure()) return;
    EXPECT_EQ(TakeSent(), "RETR f.txt\r\n");
    EXPECT_EQ(Reply("150 Opening (5 bytes)\r\n"), 1);
    if (replyFirst) {
      EXPECT_EQ(Reply("226 done\r\n"), 1);
      EXPECT_EQ(TakeSteps(), Steps{}) << "the data has not ended yet";
      SendDataAndClose("hello");
    } else {
      SendDataAndClose("hello");
      EXPECT_EQ(TakeSteps(), Steps{}) << "the final reply has not come yet";
      EXPECT_EQ(Reply("226 done\r\n"), 1);
    }
    EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT}) << replyFirst;
    EXPECT_EQ(m_local.Read("f.txt"), "hello");
    EXPECT_FALSE(m_data->IsOpen());
    std::filesystem::remove(m_local.File("f.txt"));
  }
}

TEST_F(FtpTransfer, ABrokenDataConnectionAbandonsTheDownloadAndItsLateReply) {
  Open();
  if (HasFatalFailure()) return;
  PassiveTransfer("get", "f.txt");
  if (HasFatalFailure()) return;
  EXPECT_EQ(Reply("150 Opening (5 bytes)\r\n"), 1);
  m_data->m_incoming = "hel";
  EXPECT_EQ(Notify(m_data, FD_READ), 1);
  m_data->m_readError = kSocketReset;
  EXPECT_EQ(Notify(m_data, FD_READ), 0);  // the controller fails the step
  EXPECT_EQ(m_engine.m_errorText.Text().rfind("Socket Error DataMessage() 10054, ", 0), 0u)
      << m_engine.m_errorText.Text();
  EXPECT_FALSE(m_data->IsOpen());
  EXPECT_EQ(FilesInLocalFolder(), 0u);  // the part received is gone

  // The server's reply to the RETR comes after all; it must not end the next command.
  TakeSent();
  ASSERT_EQ(Run("cd", "x"), 1);
  EXPECT_EQ(Reply("226 done\r\n"), 1);
  EXPECT_EQ(TakeSteps(), Steps{});
  EXPECT_EQ(Reply("250 ok\r\n"), 1);
  EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT});
}

// The error label takes over while a download runs: the controller has the group drop it at
// once, and nothing that arrives for it afterwards ends a step.
TEST_F(FtpTransfer, AnAbandonedDownloadLeavesNothingThatCanActLater) {
  Open();
  if (HasFatalFailure()) return;
  PassiveTransfer("get", "f.txt");
  if (HasFatalFailure()) return;
  EXPECT_EQ(Reply("150 Opening (5 bytes)\r\n"), 1);
  m_data->m_incoming = "hel";
  EXPECT_EQ(Notify(m_data, FD_READ), 1);
  m_ftp.Abandon();
  EXPECT_FALSE(m_data->IsOpen());
  EXPECT_EQ(FilesInLocalFolder(), 0u);
  EXPECT_EQ(Reply("226 done\r\n"), 1);
  EXPECT_EQ(TakeSteps(), Steps{});
  TakeSent();
  ASSERT_EQ(Run("cd", "x"), 1);
  EXPECT_EQ(TakeSent(), "CWD x\r\n");
  EXPECT_EQ(Reply("250 ok\r\n"), 1);
  EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT});
}

TEST_F(FtpTransfer, AnUploadSendsBurstsAndAsksToRunAgainBetweenThem) {
  std::string content;
  for (int i = 0; content.size() < 600 * 1024; ++i) content += std::to_string(i) + "\n";
  std::string path = m_local.Write("up.bin", content);
  Open();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Run("remotepath", "up.bin"), 1);
  TakeSteps();
  PassiveTransfer("put", path);
  if (HasFatalFailure()) return;
  EXPECT_EQ(TakeSent(), "STOR up.bin\r\n");
  EXPECT_EQ(Reply("150 ok\r\n"), 1);
  int bursts = 0;
  for (int requests = -1; m_data->IsOpen() && bursts < 1000; ++bursts) {
    EXPECT_NE(m_data->m_writeRequests, requests) << "a burst that did not finish asks again";
    requests = m_data->m_writeRequests;
    EXPECT_EQ(Notify(m_data, FD_WRITE), 1);
  }
  EXPECT_GT(bursts, 1);  // 600 KiB in chunks of the fake's 4 KiB buffer: more than one burst
  EXPECT_EQ(m_data->m_written, content);
  EXPECT_EQ(TakeSteps(), Steps{});
  EXPECT_EQ(Reply("226 stored\r\n"), 1);
  EXPECT_EQ(TakeSteps(), Steps{STEP_NEXT});
}

}  // namespace
