// The smtp commands on a fake dialog: values replaced or read from files, the text built by
// message, settings parsed as the sys settings are, attachfile with its filters and failures,
// and the texts of commands that fail at once.
#include "groups/mail/smtpgroup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/scriptengine.h"
#include "tests/unit/fakedialog.h"
#include "tests/unit/scratchdir.h"

namespace {

// Drives the group through Dispatch with a real CScriptEngine and a fake dialog that records the
// posted steps. The member order matters: m_completions captures the dialog and the engine's error
// text, so both are declared before it, and m_group comes later still so that it is destroyed
// before the objects it was attached to.
class SmtpCommands : public ::testing::Test {
 protected:
  void SetUp() override { m_group.Attach(&m_engine.m_errorText, &m_engine, &m_dialog); }
  // Clears the recorded steps and the error text first, so that a check after Run sees just what
  // the last command left.
  int Run(const char* command, const std::string& argument) {
    m_dialog.m_steps.clear();
    m_engine.m_errorText.Clear();
    return m_group.Dispatch(command, argument, m_completions.Issue(&m_group));
  }
  CFakeDialog m_dialog;
  CScriptEngine m_engine;
  CCompletionSource m_completions{[this](int step) { m_dialog.PostStep(step); },
                                  &m_engine.m_errorText};
  CSmtpGroup m_group;
  CScratchDir m_dir;
};

}  // namespace

TEST_F(SmtpCommands, ValuesAreReplacedAndReadFromFiles) {
  EXPECT_EQ(Run("to", "a@x"), 1);
  EXPECT_EQ(Run("TO", "b@y"), 1);
  EXPECT_EQ(m_group.To(), "b@y");
  EXPECT_EQ(Run("to", ""), 1);
  EXPECT_EQ(m_group.To(), "b@y");
  EXPECT_EQ(m_dialog.m_steps, std::vector<int>{STEP_NEXT});

  std::string list = m_dir.Write("list.txt", "c@z\r\n\r\nd@w\n");
  EXPECT_EQ(Run("to", "@" + list), 1);
  EXPECT_EQ(m_group.To(), "c@z,d@w");

  EXPECT_EQ(Run("to", "@" + m_dir.File("missing")), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(),
            "Unable to open file " + m_dir.File("missing") + ", reason: " +
                CScriptEngine::FileErrorText(2) + " (No such file or directory)");
  EXPECT_TRUE(m_dialog.m_steps.empty());
  EXPECT_EQ(m_group.To(), "c@z,d@w");
}

TEST_F(SmtpCommands, MessageLinesAndFiles) {
  Run("message", "a");
  Run("message", "");
  Run("message", "b");
  // The file has no final line end, and the expected text shows that none is added after "bytes".
  std::string file = m_dir.Write("text.txt", "file\nbytes");
  Run("message", "@" + file);
  EXPECT_EQ(m_group.Message(), "a\r\n\r\nb\r\nfile\nbytes");
}

TEST_F(SmtpCommands, SettingsFollowTheNameValueRules) {
  struct SCase {
    const char* argument;
    int max;
    int port;
  } cases[] = {
      {"maxrecipientspersession=-5", 40, 25},
      {"maxrecipientspersession= 5", 5, 25},
      {"maxrecipientspersession =7", 5, 25},  // a blank before "=": not a setting
      {"MaxRecipientsPerSession=0", 0, 25},
      {"port=2525", 0, 2525},
      {"port=70000", 0, 25},
      {"other=1", 0, 25},
      {"no equals sign", 0, 25},
  };
  // The cases share one group and run in order, so each row also expects what earlier rows left:
  // "port=2525" still expects a maximum of 0 from the row above it, and "port=70000" brings the
  // port back to 25.
  for (const SCase& c : cases) {
    EXPECT_EQ(Run("setting", c.argument), 1) << c.argument;
    EXPECT_EQ(m_group.MaxRecipientsPerSession(), c.max) << c.argument;
    EXPECT_EQ(m_group.Port(), c.port) << c.argument;
  }
  EXPECT_EQ(m_group.ExcludedDomain(), "example.invalid");
  Run("setting", "excludeddomain=corp.test");
  EXPECT_EQ(m_group.ExcludedDomain(), "corp.test");
}

TEST_F(SmtpCommands, AttachFileTakesFilesThatPassTheFilters) {
  m_dir.Write("a.txt", "a");
  m_dir.Write("b.log", "b");
  m_dir.Write("c.txt", "c");
  ::mkdir(m_dir.File("d.txt").c_str(), 0700);
  EXPECT_EQ(Run("notpattern", "c*"), 1);
  EXPECT_EQ(Run("attachfile", m_dir.File("*.txt")), 1);
  EXPECT_EQ(m_group.Composer().PartCount(), 1u);  // a.txt: c.txt filtered, d.txt a directory

  EXPECT_EQ(Run("attachfile", m_dir.File("none*")), 1);
  EXPECT_EQ(m_dialog.m_steps, std::vector<int>{STEP_NEXT});
  // A name without wildcards is one file: a missing one fails, where an empty match does not.
  EXPECT_EQ(Run("attachfile", m_dir.File("report.pdf")), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(),
            "Unable to attach file " + m_dir.File("report.pdf") + ": no such file");
  EXPECT_EQ(Run("pattern", std::string(128, 'x')), 0);
  EXPECT_FALSE(m_engine.m_errorText.Empty());

  // Text before the first attachment becomes the body part, ahead of it.
  Run("message", "hello");
  Run("attachfile", m_dir.File("b.log"));
  EXPECT_EQ(m_group.Composer().PartCount(), 3u);

  std::string locked = m_dir.Write("locked.txt", "x");
  ::chmod(locked.c_str(), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(Run("attachfile", locked), 0);
    EXPECT_EQ(m_engine.m_errorText.Text(), "Unable to attach file locked.txt");
  }
}

TEST_F(SmtpCommands, UnknownWordFails) {
  EXPECT_EQ(Run("pop", "x"), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "Invalid SMTP command: pop");
  EXPECT_TRUE(m_dialog.m_steps.empty());
}
