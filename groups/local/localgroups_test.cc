// The local handlers on a fake dialog: the clock waits against a clock the test sets, the
// counted seconds, the error label's repeat count, the settings as the handler stores them, and
// the values the prompt group queues.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/local/promptgroup.h"
#include "groups/local/sysgroup.h"
#include "groups/local/waitgroup.h"
#include "platform/hostresolver.h"
#include "platform/messageloop.h"
#include "tests/unit/fakedialog.h"

namespace {

// Builds a moment in the machine's own time zone, so the hours the tests name are the hours a
// local clock shows.
std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  // The fields count years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // A negative value lets mktime find out whether summer time applies; a fixed 0 could shift the
  // hour on a summer date.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Gives each test a fresh engine and fake dialog. The groups are locals of the test body, so they
// are destroyed before the engine and dialog they were attached to.
class LocalGroups : public ::testing::Test {
 protected:
  std::vector<std::string> Pending() { return m_engine.Pending().Lines(); }
  CFakeDialog m_dialog;
  CScriptEngine m_engine;
};

}  // namespace

TEST_F(LocalGroups, ClockWaitsTestForEqualityAtEveryTick) {
  std::time_t now = LocalTime(2026, 12, 22, 7, 30);  // a Tuesday
  // The clock reads "now" by reference, so assigning to it later moves the time the wait sees.
  CWaitGroup wait([&now] { return now; });
  wait.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);

  struct SCase {
    const char* command;
    const char* argument;
    bool atOnce;
  } cases[] = {
      {"untilhour", "7", true},       {"UNTILHOUR", "8", false},   {"untilminute", "30", true},
      {"untilminute", "31", false},   {"untilday", "22", true},    {"untilday", "0", false},
      {"untildayofweek", "tUESDAY", true}, {"untildayofweek", "Tue", false},
      {"untilhour", "x", false},  // no digits: hour 0
  };
  // One wait object serves every row, and a row that does not match leaves its timer running. The
  // next command must therefore replace the earlier wait: "untilminute 30" has to end with the
  // timer off although "untilhour 8" was still waiting.
  for (const SCase& c : cases) {
    // The dialog is shared by the rows, so a step left from the row before would count as this
    // one's.
    m_dialog.m_steps.clear();
    ASSERT_EQ(wait.Dispatch(c.command, c.argument), 1) << c.command << " " << c.argument;
    EXPECT_EQ(wait.TimerActive(), !c.atOnce) << c.command << " " << c.argument;
    EXPECT_EQ(m_dialog.m_steps, c.atOnce ? std::vector<int>{STEP_NEXT} : std::vector<int>{})
        << c.command << " " << c.argument;
  }

  // The hour given at 7:30 for 6 waits through the day and ends when the clock says 6.
  m_dialog.m_steps.clear();
  // Hour 7 is already past 6, so a test for "6 or later" would end at once. Neither 7 nor 23
  // equals 6, and the wait lasts until the next morning.
  ASSERT_EQ(wait.Dispatch("untilhour", "6"), 1);
  now = LocalTime(2026, 12, 22, 23, 59);
  wait.OnTimer();
  EXPECT_TRUE(m_dialog.m_steps.empty());
  now = LocalTime(2026, 12, 23, 6, 0);
  wait.OnTimer();
  EXPECT_EQ(m_dialog.m_steps, std::vector<int>{STEP_NEXT});
  EXPECT_FALSE(wait.TimerActive());
  wait.OnTimer();  // a late tick after the end does nothing
  EXPECT_EQ(m_dialog.m_steps.size(), 1u);
}

// Even a refused command hides the counters, so Abandon has to bring them back whether or not a
// timer was started.
TEST_F(LocalGroups, AnAbandonedWaitStopsTickingAndShowsTheCounters) {
  CWaitGroup wait;
  wait.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
  struct SCase {
    const char* command;
    const char* argument;
  } cases[] = {{"delayseconds", "-1"}, {"nosuchwait", ""}};  // one that runs, one refused
  for (const SCase& c : cases) {
    m_dialog.m_steps.clear();
    // The result is left unchecked because the two rows differ in it: one command is accepted, the
    // other refused.
    wait.Dispatch(c.command, c.argument);
    EXPECT_TRUE(m_engine.Display().Snapshot().countersHidden) << c.command;
    wait.Abandon();
    EXPECT_FALSE(wait.TimerActive()) << c.command;
    EXPECT_FALSE(m_engine.Display().Snapshot().countersHidden) << c.command;
    wait.OnTimer();  // a tick already on its way
    EXPECT_TRUE(m_dialog.m_steps.empty()) << c.command;
  }
}

// "soon" has no digits and counts as 0, and 0 still takes one tick, because the step is posted
// from the timer and not from the command. "-1" read as unsigned is a huge count.
TEST_F(LocalGroups, DelaySecondsCountsTicksUnsigned) {
  CWaitGroup wait;
  wait.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
  struct SCase {
    const char* argument;
    int ticksToEnd;  // 0: never
  } cases[] = {{"2", 2}, {"0", 1}, {"soon", 1}, {"-1", 0}};
  for (const SCase& c : cases) {
    m_dialog.m_steps.clear();
    ASSERT_EQ(wait.Dispatch("delayseconds", c.argument), 1);
    EXPECT_TRUE(m_dialog.m_steps.empty()) << "never ends inside the command";
    int ticks = 0;
    // The cap of 50 ticks ends the loop for "-1", which would otherwise go on for billions of
    // ticks.
    while (m_dialog.m_steps.empty() && ticks < 50) {
      wait.OnTimer();
      ++ticks;
    }
    if (c.ticksToEnd == 0) {
      EXPECT_TRUE(m_dialog.m_steps.empty()) << c.argument;
      EXPECT_TRUE(wait.TimerActive());
    } else {
      EXPECT_EQ(ticks, c.ticksToEnd) << c.argument;
    }
  }
  // The panel shows the count while it runs.
  m_dialog.m_steps.clear();
  ASSERT_EQ(wait.Dispatch("delayseconds", "4"), 1);
  // One tick of four is 25%; the three ticks below finish the count and bring the counters back.
  wait.OnTimer();
  EXPECT_EQ(m_engine.Display().Snapshot().percentText, "25%");
  EXPECT_TRUE(m_engine.Display().Snapshot().countersHidden);
  for (int i = 0; i < 3; ++i) wait.OnTimer();
  EXPECT_FALSE(m_engine.Display().Snapshot().countersHidden);
  EXPECT_EQ(wait.Dispatch("forfile", ""), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "Missing filename in forfile command.");
}

// The count limits how often a failing script may jump to its label; 0 lifts the limit. A negative
// number leaves the initial 3 in force, and so does a blank before the "=", as the name then no
// longer matches.
TEST_F(LocalGroups, TheErrorLabelTakesOverAsOftenAsTheCountSays) {
  struct SCase {
    const char* setting;  // nullptr: the initial count
    int takeovers;        // of ten failures; 10 means every one
  } cases[] = {{nullptr, 3}, {"errorlabelrepeats=1", 1}, {"errorlabelrepeats=0", 10},
               {"errorlabelrepeats=-7", 3}, {"errorlabelrepeats =1", 3}};
  for (const SCase& c : cases) {
    // A new group for each row starts again at the initial count, while the engine is shared.
    CSysGroup sys;
    sys.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
    EXPECT_EQ(sys.QueueErrorLabel(), 0) << "no label yet";
    if (c.setting) {
      ASSERT_EQ(sys.Dispatch("setting", c.setting), 1);
    }
    ASSERT_EQ(sys.Dispatch("onerrorgoto", "cleanup"), 1);
    int takeovers = 0;
    for (int i = 0; i < 10; ++i) {
      // Without this, front() could show the jump queued by an earlier pass.
      m_engine.ClearQueue();
      if (sys.QueueErrorLabel() == 1) {
        ++takeovers;
        EXPECT_EQ(Pending().front(), "sys.goto cleanup");
      }
    }
    EXPECT_EQ(takeovers, c.takeovers) << (c.setting ? c.setting : "initial");
    // Naming another label does not reset the count.
    ASSERT_EQ(sys.Dispatch("onerrorgoto", "other"), 1);
    // With a limit the count is used up by now, so the new label gets no turn; only the unlimited
    // row still jumps.
    EXPECT_EQ(sys.QueueErrorLabel(), c.takeovers == 10 ? 1 : 0);
    // An empty name removes the label, which stops the jumps even in the unlimited row.
    ASSERT_EQ(sys.Dispatch("onerrorgoto", ""), 1);
    EXPECT_EQ(sys.QueueErrorLabel(), 0);
  }
}

TEST_F(LocalGroups, SysSettingsAsStored) {
  CSysGroup sys;
  sys.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
  EXPECT_EQ(sys.RunStyle(), 1);
  EXPECT_EQ(sys.RunWaitMs(), 0u);
  EXPECT_EQ(m_engine.NetTimeoutSeconds(), 300);
  // Seconds are stored as milliseconds, so 5 becomes 5000 and 7 becomes 7000. Log level 6 also
  // turns debug on, and "silent" works without a value.
  for (const char* s : {"runstyle=MAX", "runsync32wait=5", "loglevel=6", "silent",
                        "NetTimeout=7"}) {
    EXPECT_EQ(sys.Dispatch("SETTING", s), 1) << s;
  }
  EXPECT_EQ(sys.RunStyle(), 3);
  EXPECT_EQ(sys.RunWaitMs(), 5000u);
  EXPECT_EQ(m_engine.m_logLevel, 6);
  EXPECT_EQ(m_engine.m_debug, 1);
  EXPECT_EQ(m_engine.m_silent, 1);
  EXPECT_EQ(m_engine.NetTimeoutMs(), 7000u);
  // Unusable values are accepted but do not keep the earlier setting: the run style returns to 1,
  // the wait to 0, and a negative timeout becomes 0. Level 5 turns debug off again, and an unknown
  // name is ignored.
  for (const char* s : {"loglevel=5", "runstyle=big", "runsync32wait=x", "bogus=1",
                        "nettimeout=-3"}) {
    EXPECT_EQ(sys.Dispatch("setting", s), 1) << s;
  }
  EXPECT_EQ(m_engine.m_logLevel, 5);
  EXPECT_EQ(m_engine.m_debug, 0);
  EXPECT_EQ(sys.RunStyle(), 1);
  EXPECT_EQ(sys.RunWaitMs(), 0u);
  EXPECT_EQ(m_engine.NetTimeoutSeconds(), 0);

  const std::string start = sys.DestinationPath();
  ASSERT_EQ(sys.Dispatch("destinationpath", "/srv/out"), 1);
  EXPECT_EQ(sys.DestinationPath(), "/srv/out");
  // "." means the folder the group started with, not the one set just before.
  ASSERT_EQ(sys.Dispatch("destinationpath", "."), 1);
  EXPECT_EQ(sys.DestinationPath(), start);
  ASSERT_EQ(sys.Dispatch("destinationpath", "/"), 1);
  EXPECT_EQ(sys.DestinationPath(), "/");

  EXPECT_EQ(sys.Dispatch("reboot", ""), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "Invalid SYS command: reboot");
}

TEST_F(LocalGroups, PromptValuesAreQueuedWithTheirScanOffset) {
  CPromptGroup prompt;
  prompt.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
  // The value holds its own placeholder on purpose, to show that inserted text is not expanded
  // again.
  ASSERT_EQ(prompt.Dispatch("cl1", "v%1%"), 1);
  ASSERT_EQ(prompt.Dispatch("expandcl1", "sys.copy %1%/%1%"), 1);
  SPendingLine line;
  ASSERT_TRUE(m_engine.Pending().TakeFirst(line));
  EXPECT_EQ(line.text, "sys.copy v%1%/%1%");
  // "sys.copy " is 9 characters and "v%1%" is 4, so scanning goes on at 13, where "/%1%" is still
  // to be looked at.
  EXPECT_EQ(line.scanFrom, 13u);  // after the inserted value

  // A missing command line value drops the line and succeeds, while a missing prompt answer,
  // below, is an error. The queue is empty here only because TakeFirst removed the earlier line.
  ASSERT_EQ(prompt.Dispatch("expandcl2", "sys.copy %2%"), 1);  // no value: dropped
  EXPECT_TRUE(m_engine.Pending().Empty());
  EXPECT_EQ(prompt.Dispatch("expand2", "sys.copy %PROMPT2%"), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "Empty command prompt argument 2");
  // Command line values go up to 5, so "cl4" is known and fails for its empty argument; prompts
  // stop at 3, so "prompt4" is no command at all.
  EXPECT_EQ(prompt.Dispatch("cl4", ""), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "Empty command line argument");
  EXPECT_EQ(prompt.Dispatch("prompt4", "x"), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "Invalid Prompt command: prompt4");

  // The fallback to the terminal on standard input applies only to the default path, so this fails
  // the same way when the test is run from a terminal.
  prompt.SetTtyPath("/nonexistent/tty");
  EXPECT_EQ(prompt.Dispatch("prompt2", "Where?"), 0);
  EXPECT_EQ(m_engine.m_errorText.Text(), "No terminal to ask for prompt 2: Where?");
  EXPECT_FALSE(prompt.Value(2).has_value());
  // The display is frozen before the terminal is opened, so the failure has to undo it.
  EXPECT_FALSE(m_engine.Display().Snapshot().frozen);

  ASSERT_EQ(prompt.Dispatch("cl2", std::string(2040, 'a')), 1);
  // 9 characters, the value's 2040 and "/x" make 2051. The check is on the finished line, since
  // the value alone was accepted.
  EXPECT_EQ(prompt.Dispatch("expandcl2", "sys.copy %2%/x"), 0);  // would exceed a line
  EXPECT_TRUE(m_engine.Pending().Empty());
}
