#include "app/orvexdlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/grouptable.h"
#include "tests/unit/controllergroup.h"

namespace {

using Lines = std::vector<std::string>;

// A controller serving automation calls, with ftp and sys as test groups.
class AutomationCalls : public ::testing::Test {
 protected:
  AutomationCalls()
      : m_dialog(
            [this](int group) -> std::unique_ptr<CGroupHandler> {
              if (group == GROUP_FTP) return std::make_unique<CTestGroup>(m_record, "ftp");
              if (group == GROUP_SYS) return std::make_unique<CTestGroup>(m_record, "sys");
              return nullptr;
            },
            [this](const std::string& text) { m_shown.push_back(text); }) {
    m_dialog.StartAutomation();
    m_dialog.Loop().PumpOnce(0);
  }

  // Runs one call as the server does: begin, pump until it is done, end. The pump is bounded.
  bool Call(const std::string& line) {
    if (!m_dialog.BeginAutomationCall(line)) return false;
    for (int round = 0; round < 1000 && !m_dialog.AutomationCallDone(); ++round) {
      m_dialog.Loop().PumpOnce(10);
    }
    EXPECT_TRUE(m_dialog.AutomationCallDone()) << line;
    return m_dialog.EndAutomationCall();
  }
  std::string ErrorText() { return m_dialog.Engine().m_errorText.Text(); }

  SRecord m_record;
  Lines m_shown;
  COrvexDlg m_dialog;
};

TEST_F(AutomationCalls, ACallEndsOnlyWhenEveryLineItQueuedHasRun) {
  EXPECT_TRUE(Call("ftp.ok a"));
  EXPECT_TRUE(Call("ftp.queue ftp.later b"));
  EXPECT_EQ(m_record.dispatched, (Lines{"ok a", "queue ftp.later b", "later b"}));
  // The same handler served every call.
  EXPECT_TRUE(m_record.destroyed.empty());
}

TEST_F(AutomationCalls, AFailedCallIsFalseWithItsTextAndAnEmptiedDisplay) {
  EXPECT_FALSE(Call("ftp.showfail host.example"));
  EXPECT_EQ(ErrorText(), "failed later");
  SDisplayFields shown = m_dialog.Engine().Display().Snapshot();
  EXPECT_EQ(shown.remoteHost, "");
  EXPECT_EQ(shown.status, "");
  EXPECT_EQ(shown.counter, "");
  EXPECT_TRUE(m_shown.empty());  // silent: no box
  // The next call runs, and a success leaves the last failure's text.
  EXPECT_TRUE(Call("ftp.ok next"));
  EXPECT_EQ(ErrorText(), "failed later");
  EXPECT_FALSE(Call("ftp.fail now"));
  EXPECT_EQ(ErrorText(), "failed at once");
}

TEST_F(AutomationCalls, LinesLeftByAFailedCallRunFirstAndLeaveTheCallsOwnLineWhole) {
  m_dialog.Engine().QueueBack("ftp.ok left over");
  EXPECT_TRUE(Call("ftp.ok mine"));
  EXPECT_EQ(m_record.dispatched, (Lines{"ok left over", "ok mine"}));
  // A leftover line that fails ends the call before its own line is read; that line is
  // dropped rather than run by the next call.
  m_dialog.Engine().QueueBack("ftp.fail left");
  EXPECT_FALSE(Call("ftp.ok dropped"));
  EXPECT_TRUE(Call("ftp.ok after"));
  EXPECT_EQ(m_record.dispatched,
            (Lines{"ok left over", "ok mine", "fail left", "ok after"}));
}

TEST_F(AutomationCalls, ACancelFailsTheWaitingCallAndEveryLaterOne) {
  EXPECT_TRUE(Call("ftp.ok a"));
  ASSERT_TRUE(m_dialog.BeginAutomationCall("ftp.later b"));
  m_dialog.PostStep(STEP_CANCEL);
  for (int round = 0; round < 100 && !m_dialog.AutomationCallDone(); ++round) {
    m_dialog.Loop().PumpOnce(10);
  }
  EXPECT_FALSE(m_dialog.EndAutomationCall());
  EXPECT_EQ(m_record.destroyed, (Lines{"ftp"}));
  for (const char* line : {"ftp.ok c", "sys.ok d"}) {
    EXPECT_FALSE(Call(line)) << line;
    EXPECT_EQ(ErrorText(), "Error Message: Script Cancelled");
  }
  EXPECT_EQ(m_record.dispatched, (Lines{"ok a", "later b"}));
}

TEST_F(AutomationCalls, AFailureWhileNoCallWaitsAnswersTheNextCallOnly) {
  EXPECT_TRUE(Call("ftp.ok a"));
  m_dialog.Engine().m_errorText.Set("Network error OnAsync 10054, Connection reset by peer");
  m_dialog.PostStep(STEP_ERROR);
  m_dialog.Loop().PumpOnce(10);
  EXPECT_FALSE(Call("ftp.ok b"));
  EXPECT_EQ(ErrorText(), "Network error OnAsync 10054, Connection reset by peer");
  EXPECT_TRUE(Call("ftp.ok c"));
  EXPECT_EQ(m_record.dispatched, (Lines{"ok a", "ok c"}));
}

TEST_F(AutomationCalls, TheEndDestroysTheHandlersInTheExitOrder) {
  EXPECT_TRUE(Call("ftp.ok a"));
  EXPECT_TRUE(Call("sys.ok b"));
  m_dialog.EndAutomation(0);
  EXPECT_EQ(m_dialog.Run(), 0);
  EXPECT_EQ(m_record.destroyed, (Lines{"sys", "ftp"}));
}

}  // namespace
