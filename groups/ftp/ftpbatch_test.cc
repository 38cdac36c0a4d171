// The lines the multi-file commands queue, checked on a handler without a connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/dialog.h"
#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "platform/hostresolver.h"
#include "platform/messageloop.h"
#include "tests/unit/fakedialog.h"
#include "tests/unit/scratchdir.h"

namespace {

using Lines = std::vector<std::string>;

// Drives the handler through Dispatch and hands it listing text directly, then compares the lines
// left in the engine's queue. No connection is opened and no queued line runs by itself, so a
// command that has to send a protocol line returns 0 while the fields it set before sending keep
// their new values.
class FtpBatch : public ::testing::Test {
 protected:
  // Attach sets the local path to the working directory, so the scratch directory has to be set
  // after it. That localpath command also leaves one STEP_NEXT in m_dialog.m_steps before a test
  // body starts; a test that checks the steps must clear them or count it.
  FtpBatch() {
    m_ftp.Attach(&m_engine.m_errorText, &m_engine, &m_dialog);
    Run("localpath", m_local.Path());
  }
  // Returns what Dispatch returns: 1 when the command succeeded or is under way, 0 when it failed,
  // with the reason in m_engine.m_errorText. A 0 has also gone through AbandonTransfer.
  int Run(const std::string& command, const std::string& argument = "") {
    return m_ftp.Dispatch(command, argument);
  }
  // Without a connection the TYPE line cannot be sent, but the type is set first.
  void MakeBinary() { EXPECT_EQ(Run("binary"), 0); }
  // Takes the queued listing line away, as the engine would before running it, so that Pending()
  // afterwards shows just what the listing itself queued or left.
  void TakeFirst() {
    SPendingLine line;
    m_engine.Pending().TakeFirst(line);
  }
  void Empty() {
    SPendingLine line;
    while (m_engine.Pending().TakeFirst(line)) {
    }
  }
  Lines Pending() { return m_engine.Pending().Lines(); }
  // Plays the part of a finished listing transfer: the text goes to ProcessListing without a data
  // connection, and the list mode set by the preceding command decides what becomes of the names.
  void Listing(const std::string& text) { m_ftp.ProcessListing(text.data(), text.size()); }

  CScratchDir m_local;
  CFakeDialog m_dialog;
  CScriptEngine m_engine;
  // Declared last so that it is destroyed first: the handler keeps pointers to the engine and the
  // dialog, its timer runs on the dialog's loop, and closing down may still write to the engine's
  // log.
  CFtpGroup m_ftp;
};

TEST_F(FtpBatch, RemoteWildcardQueuesTheListingAndSetsTheDirectory) {
  struct SCase {
    const char* command;
    const char* argument;
    int listMode;
    int deleteSource;
    const char* remotePath;
  } cases[] = {
      {"mdelete", "*.log", LM_MDELETE, 0, ""},
      {"mget", "/pub/in/*.txt", LM_MGET, 0, "/pub/in/"},
      {"MGETD", "/pub/in/*.txt", LM_MGET, 1, "/pub/in/"},
      {"mgetc", "/*.txt", LM_MGETC, 0, ""},
      {"mgetcd", "in/*.txt", LM_MGETC, 1, "in/"},
      {"mget", "", LM_MGET, 0, ""},
  };
  for (const SCase& c : cases) {
    // One handler serves all rows, so lines and steps left by the row before would otherwise be
    // counted in this one.
    Empty();
    m_dialog.m_steps.clear();
    ASSERT_EQ(Run(c.command, c.argument), 1) << c.command;
    EXPECT_EQ(Pending(), Lines{std::string("ftp.nlst2 ") + c.argument}) << c.command;
    EXPECT_EQ(m_ftp.ListMode(), c.listMode) << c.command;
    EXPECT_EQ(m_ftp.DeleteSource(), c.deleteSource) << c.command;
    EXPECT_EQ(m_ftp.RemotePath(), c.remotePath) << c.command;
    // The command ends at once with a single STEP_NEXT; the real work is left to the line it
    // queued.
    EXPECT_EQ(m_dialog.m_steps, std::vector<int>{STEP_NEXT}) << c.command;
  }
}

TEST_F(FtpBatch, BinaryListingsAreWrappedInAscii) {
  // The call fails for want of a connection, yet it leaves both the script's type and the assumed
  // server type binary, which is the condition for wrapping a listing.
  MakeBinary();
  ASSERT_EQ(Run("mgetd", "/pub/*.txt"), 1);
  EXPECT_EQ(Pending(), (Lines{"ftp.ascii", "ftp.nlst2 /pub/*.txt", "ftp.binary"}));
}

// A listing run while the type is binary is queued after what is pending, between the type lines.
TEST_F(FtpBatch, BinaryListingCommandsRunAgainInAscii) {
  MakeBinary();
  struct SCase {
    const char* command;
    const char* argument;
    const char* listing;
  } cases[] = {
      {"list", "/pub", "ftp.list /pub"}, {"dir", "", "ftp.list "},
      {"ls", "/pub/*.txt", "ftp.ls /pub/*.txt"}, {"nlst2", "/in/", "ftp.nlst2 /in/"},
  };
  for (const SCase& c : cases) {
    Empty();
    m_engine.QueueBack("sys.logtime");
    m_dialog.m_steps.clear();
    // The result is 1 even without a connection because the command sends nothing here; it queues
    // itself between the type lines. Those lines do not run in this test, so the server type stays
    // binary and the next row is wrapped again.
    ASSERT_EQ(Run(c.command, c.argument), 1) << c.command;
    EXPECT_EQ(Pending(), (Lines{"sys.logtime", "ftp.ascii", c.listing, "ftp.binary"}))
        << c.command;
    EXPECT_EQ(m_dialog.m_steps, std::vector<int>{STEP_NEXT}) << c.command;
  }
}

TEST_F(FtpBatch, ListedNamesBecomeLocalPathAndGetLines) {
  ASSERT_EQ(Run("mgetd", "/pub/*"), 1);
  TakeFirst();
  // Bare, relative and absolute names; "..", "." and empty lines skipped; the last line has
  // no line end; a name with a variable token stays as it is.
  Listing("a.txt\r\nsub/b.txt\n/pub/c.txt\r..\r\n.\r\n\r\n//pub/d.txt\r\nr%PROMPT1%.txt");
  const std::string l = m_local.Path();
  // The local name is the part after the last slash, while the remote name keeps its folders:
  // "sub/b.txt" is saved as b.txt but fetched as /pub/sub/b.txt. A lone CR ends a name too, and
  // the doubled slash of "//pub/d.txt" shrinks to one. The closing lines restore both paths and,
  // for a move, end the deleting.
  EXPECT_EQ(Pending(), (Lines{"ftp.localpath " + l + "/a.txt", "ftp.get /pub/a.txt",
                              "ftp.localpath " + l + "/b.txt", "ftp.get /pub/sub/b.txt",
                              "ftp.localpath " + l + "/c.txt", "ftp.get /pub/c.txt",
                              "ftp.localpath " + l + "/d.txt", "ftp.get /pub/d.txt",
                              "ftp.localpath " + l + "/r%PROMPT1%.txt", "ftp.get /pub/r%PROMPT1%.txt",
                              "ftp.localpath " + l, "ftp.remotepath /pub/", "ftp.undodat"}));
  // Counts files, not queued lines: five names gave ten lines plus the three closing ones.
  EXPECT_EQ(m_ftp.FileCount(), 5);
}

TEST_F(FtpBatch, RelativeDirectoryJoinsBareNamesOnlyAndRootGivesEmptyPath) {
  ASSERT_EQ(Run("mget", "in/*.txt"), 1);
  Empty();
  // Some servers list bare names, others the names with the folder asked for.
  Listing("a.txt\r\nin/b.txt\r\n");
  const std::string l = m_local.Path();
  // "in/b.txt" already carries the folder, so it is not joined again into "in/in/b.txt".
  EXPECT_EQ(Pending(), (Lines{"ftp.localpath " + l + "/a.txt", "ftp.get in/a.txt",
                              "ftp.localpath " + l + "/b.txt", "ftp.get in/b.txt",
                              "ftp.localpath " + l, "ftp.remotepath in/"}));
  Empty();
  ASSERT_EQ(Run("mget", "/*.txt"), 1);
  TakeFirst();
  Listing("x.txt\r\n");
  // With an empty remote path the file is fetched by its bare name, and the restoring line is
  // "ftp.remotepath" with no blank after it.
  EXPECT_EQ(Pending(), (Lines{"ftp.localpath " + l + "/x.txt", "ftp.get x.txt",
                              "ftp.localpath " + l, "ftp.remotepath"}));
}

TEST_F(FtpBatch, MgetcSkipsLocalFilesAndFilterApplies) {
  m_local.Write("have.txt", "x");
  ASSERT_EQ(Run("pattern", "*.txt,*.doc"), 1);
  ASSERT_EQ(Run("notpattern", "old*"), 1);
  ASSERT_EQ(Run("mgetc", "/d/*"), 1);
  TakeFirst();
  // One name survives: have.txt fits the pattern but exists locally, old.txt fits "*.txt" but is
  // refused by "old*", and x.bin fits neither pattern.
  Listing("/d/have.txt\r\n/d/new.doc\r\n/d/old.txt\r\n/d/x.bin\r\n");
  const std::string l = m_local.Path();
  EXPECT_EQ(Pending(), (Lines{"ftp.localpath " + l + "/new.doc", "ftp.get /d/new.doc",
                              "ftp.localpath " + l, "ftp.remotepath /d/"}));
}

// A root listing names its files "/a.txt": the lists see that whole, a deeper name its last part.
TEST_F(FtpBatch, PatternListsSeeTheNameAfterItsLastSlash) {
  ASSERT_EQ(Run("pattern", "a*,/a*"), 1);
  ASSERT_EQ(Run("notpattern", "/ab*"), 1);
  ASSERT_EQ(Run("mdelete", "/*"), 1);
  TakeFirst();
  // "/a.txt" fits "/a*". "/ab.txt" fits it too but is refused by "/ab*". "/b/a2.txt" is judged as
  // "a2.txt" and fits "a*", whereas "x.txt" fits nothing.
  Listing("/a.txt\r\n/ab.txt\r\n/b/a2.txt\r\n/b/x.txt\r\n");
  EXPECT_EQ(Pending(), (Lines{"ftp.delete /a.txt", "ftp.delete /b/a2.txt"}));
}

TEST_F(FtpBatch, MdeleteQueuesDeletesOfFilteredNames) {
  ASSERT_EQ(Run("pattern", "*.log"), 1);
  ASSERT_EQ(Run("mdelete", "/logs/*"), 1);
  TakeFirst();
  Listing("/logs/a.log\r\n/logs/b.txt\r\n");
  EXPECT_EQ(Pending(), (Lines{"ftp.delete /logs/a.log"}));
  // Unlike the get batches, mdelete queues no restoring line, so the directory taken from its
  // argument stays set.
  EXPECT_EQ(m_ftp.RemotePath(), "/logs/");
}

// A move that queues no download also queues no undodat: deleting must end here, or a later
// plain get would delete its remote file.
TEST_F(FtpBatch, MoveWithNothingToFetchSwitchesDeletingOff) {
  m_local.Write("have.txt", "x");
  struct SCase {
    const char* command;
    const char* pattern;
    const char* listing;
  } cases[] = {
      {"mgetd", "", ""},
      {"mgetd", "*.csv", "/pub/a.txt\r\n/pub/b.log\r\n"},
      {"mgetcd", "", "/pub/have.txt\r\n"},
  };
  for (const SCase& c : cases) {
    // An empty list clears the pattern. The third row depends on it: with "*.csv" still in force,
    // have.txt would be dropped by the pattern and not because it exists locally.
    ASSERT_EQ(Run("pattern", c.pattern), 1);
    ASSERT_EQ(Run(c.command, "/pub/*"), 1);
    // Deleting has to be on at this point, or the 0 checked after the listing would prove nothing.
    ASSERT_EQ(m_ftp.DeleteSource(), 1);
    TakeFirst();
    Listing(c.listing);
    EXPECT_TRUE(Pending().empty()) << c.command << " " << c.listing;
    EXPECT_EQ(m_ftp.DeleteSource(), 0) << c.command << " " << c.listing;
    Empty();
  }
}

// Keeps the upload files in a directory of their own, apart from m_local, so a restoring localpath
// line cannot be confused with a source path. The directory d.txt fits "*.txt", so its name alone
// would not keep it out of a batch.
class FtpLocalBatch : public FtpBatch {
 protected:
  FtpLocalBatch() {
    m_source.Write("a.txt", "a");
    m_source.Write("B.txt", "b");
    m_source.Write("c.log", "c");
    mkdir(m_source.File("d.txt").c_str(), 0755);  // a directory is never uploaded
  }
  CScratchDir m_source;
};

TEST_F(FtpLocalBatch, MputQueuesRemotePathAndPutPerFileThenRestores) {
  ASSERT_EQ(Run("remotepath", "/up/"), 1);
  ASSERT_EQ(Run("mputd", m_source.File("*.txt")), 1);
  const std::string s = m_source.Path();
  // a.txt comes before B.txt, an order that a plain byte comparison would reverse. The remote path
  // is rewritten as a full name for each file, hence the line that puts "/up/" back.
  EXPECT_EQ(Pending(), (Lines{"ftp.remotepath /up/a.txt", "ftp.put " + s + "/a.txt",
                              "ftp.remotepath /up/B.txt", "ftp.put " + s + "/B.txt",
                              "ftp.remotepath /up/", "ftp.localpath " + m_local.Path(),
                              "ftp.undodat"}));
  // Still 1, because the undodat that ends the deleting is queued and has not run.
  EXPECT_EQ(m_ftp.DeleteSource(), 1);
  EXPECT_EQ(m_ftp.FileCount(), 2);
}

TEST_F(FtpLocalBatch, PatternsChooseLocalFiles) {
  ASSERT_EQ(Run("pattern", "*.log,a*"), 1);
  ASSERT_EQ(Run("notpattern", "*.txt"), 1);
  ASSERT_EQ(Run("mput", m_source.File("*")), 1);
  // a.txt fits "a*" but also "*.txt" of the exclusion list, and the exclusion wins, which leaves
  // c.log.
  EXPECT_EQ(Pending(), (Lines{"ftp.remotepath c.log", "ftp.put " + m_source.File("c.log"),
                              "ftp.remotepath", "ftp.localpath " + m_local.Path()}));
}

TEST_F(FtpLocalBatch, MputcListsFirstAndDropsUploadsAlreadyThere) {
  ASSERT_EQ(Run("remotepath", "/up/"), 1);
  ASSERT_EQ(Run("mputcd", m_source.File("*.txt")), 1);
  ASSERT_EQ(Pending().front(), "ftp.nlst2 /up/");
  TakeFirst();
  Listing("/up/A.TXT\r\n/up/zzz.txt\r\n");  // compared without regard to case
  const std::string s = m_source.Path();
  EXPECT_EQ(Pending(), (Lines{"ftp.remotepath /up/B.txt", "ftp.put " + s + "/B.txt",
                              "ftp.remotepath /up/", "ftp.localpath " + m_local.Path(),
                              "ftp.undodat"}));
  // The count was two after the command; dropping a.txt takes it down along with the pair of
  // lines.
  EXPECT_EQ(m_ftp.FileCount(), 1);
}

// Names listed in any order and case, a name twice, names with no upload: each drops its pair.
TEST_F(FtpLocalBatch, MputcDropsEveryUploadTheListingNames) {
  m_source.Write("e.txt", "e");
  const std::string s = m_source.Path();
  const Lines restore = {"ftp.remotepath /up/", "ftp.localpath " + m_local.Path()};
  struct SCase {
    const char* listing;
    Lines kept;  // the uploads left, before the restore lines
  } cases[] = {
      {"/up/e.txt\r\n/up/x\r\nb.TXT\r\n/up/a.txt\r\n/up/b.txt",
       {"ftp.remotepath /up/c.log", "ftp.put " + s + "/c.log"}},
      {"C.LOG\nE.TXT\n", {"ftp.remotepath /up/a.txt", "ftp.put " + s + "/a.txt",
                            "ftp.remotepath /up/B.txt", "ftp.put " + s + "/B.txt"}},
      {"/up/a.txt\r\n/up/B.txt\r\n/up/c.log\r\n/up/e.txt\r\n", {}},
      {"/up/zzz\r\n", {"ftp.remotepath /up/a.txt", "ftp.put " + s + "/a.txt",
                         "ftp.remotepath /up/B.txt", "ftp.put " + s + "/B.txt",
                         "ftp.remotepath /up/c.log", "ftp.put " + s + "/c.log",
                         "ftp.remotepath /up/e.txt", "ftp.put " + s + "/e.txt"}},
  };
  for (const SCase& c : cases) {
    Empty();
    Run("fetch");  // a failed step resets the batch's file counter
    ASSERT_EQ(Run("remotepath", "/up/"), 1);
    ASSERT_EQ(Run("mputc", m_source.File("*")), 1);
    TakeFirst();
    Listing(c.listing);
    Lines expected = c.kept;
    expected.insert(expected.end(), restore.begin(), restore.end());
    EXPECT_EQ(Pending(), expected) << c.listing;
    // An upload takes two lines, so four kept lines mean two files and an empty list means none.
    EXPECT_EQ(m_ftp.FileCount(), static_cast<int>(c.kept.size() / 2)) << c.listing;
  }
}

TEST_F(FtpLocalBatch, NoMatchSucceedsOnceAndLeavesDeletingOff) {
  ASSERT_EQ(Run("mputd", m_source.File("*.none")), 1);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(m_ftp.DeleteSource(), 0);
  // The first step comes from the fixture's constructor, so the batch without a match adds exactly
  // one.
  EXPECT_EQ(m_dialog.m_steps, (std::vector<int>{STEP_NEXT, STEP_NEXT}));  // localpath, mputd
}

// Port numbers are read from the leading digits, so "21abc" passes and " 21" does not. The large
// values guard against wrapping: 99999 cut to 16 bits would be 34463, and 184467440737095516170
// cut to 64 bits would be 10, both of which look like valid ports.
TEST_F(FtpBatch, SettingsAndFailuresAtOnce) {
  static const std::string longList(128, '*');
  struct SCase {
    const char* command;
    const char* argument;
    int result;
    // A nullptr leaves the text unchecked and tests the result alone.
    const char* error;
  } cases[] = {
      {"fetch", "x", 0, "Invalid FTP command: fetch"},
      {"setting", "passive=1", 0, "Invalid FTP setting: passive=1"},
      {"setting", "PASSIVE", 1, ""},
      {"remoteport", "x21", 0, "Invalid remote port: x21"},
      {"remoteport", " 21", 0, "Invalid remote port:  21"},
      {"remoteport", "", 0, "Invalid remote port: "},
      {"remoteport", "21abc", 1, ""},
      {"remoteport", "0", 0, "Invalid remote port: 0"},
      {"remoteport", "99999", 0, "Invalid remote port: 99999"},
      {"remoteport", "65536", 0, "Invalid remote port: 65536"},
      {"remoteport", "184467440737095516170", 0, "Invalid remote port: 184467440737095516170"},
      {"remoteport", "65535", 1, ""},
      {"remoteport", "1", 1, ""},
      {"rename", "old", 0, "Empty old or new filename"},
      {"open", "", 0, "ftp.open needs a host name"},
      {"open", "   ", 0, "ftp.open needs a host name"},
      {"get", "x", 0, "Unable to send request to server"},
      {"pattern", longList.c_str(), 0, nullptr},
      {"undodat", "", 1, ""},
  };
  for (const SCase& c : cases) {
    // Clearing first lets the rows with an empty error show that a success writes no text.
    m_engine.m_errorText.Clear();
    EXPECT_EQ(Run(c.command, c.argument), c.result) << c.command << " " << c.argument;
    if (c.error) {
      EXPECT_EQ(m_engine.m_errorText.Text(), c.error) << c.command;
    }
  }
}

TEST_F(FtpBatch, LocalPathShorterThanThreeIsTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct SCase {
    const char* argument;
    const char* localPath;  // nullptr: the working directory
  } cases[] = {
      {"c:", nullptr}, {".", nullptr}, {"", nullptr}, {"ab", nullptr},
      {"/", "/"},      {"/a", "/a"},   {"abc", "abc"},
  };
  for (const SCase& c : cases) {
    ASSERT_EQ(Run("localpath", c.argument), 1);
    // The length rule spares paths that begin with a slash: "/a" is kept, while "ab" becomes the
    // working directory.
    EXPECT_EQ(m_ftp.LocalPath(), c.localPath ? c.localPath : cwd) << c.argument;
  }
  ASSERT_EQ(Run("remotepath", "/x/"), 1);
  ASSERT_EQ(Run("remotepath", ""), 1);
  EXPECT_EQ(m_ftp.RemotePath(), "");
}

// Into the root, a one-character listed name gets a local path of two characters.
TEST_F(FtpBatch, MgetIntoTheRootKeepsShortLocalPaths) {
  ASSERT_EQ(Run("localpath", "/"), 1);
  ASSERT_EQ(Run("mget", "/d/*"), 1);
  TakeFirst();
  Listing("a\r\n");
  ASSERT_EQ(Pending(), (Lines{"ftp.localpath /a", "ftp.get /d/a", "ftp.localpath /",
                              "ftp.remotepath /d/"}));
  // Runs the queued line by hand: "/a" has two characters and must not be taken for the working
  // directory, or the file would land there.
  ASSERT_EQ(Run("localpath", "/a"), 1);
  EXPECT_EQ(m_ftp.LocalPath(), "/a");
}

// A name whose line would pass the line limit is skipped; one that just fits is queued.
TEST_F(FtpBatch, ListedNamesUpToTheLineLimitAreQueued) {
  // The 21 is 14 for "ftp.localpath ", 4 for "/in/" and 3 for "/ab", so the line for "ab" comes to
  // exactly MAX_LINE.
  const std::string stem = "/in/" + std::string(MAX_LINE - 21, 'p');
  for (const std::string& local : {stem, stem + "/"}) {  // the join adds a slash, or not
    ASSERT_EQ(Run("localpath", local), 1);
    ASSERT_EQ(Run("mget", "/d/*"), 1);
    Empty();
    Listing("ab\r\nabc\r\n");  // "ftp.localpath LOCAL/ab" is MAX_LINE long, with abc one more
    const Lines pending = Pending();
    // Two lines for "ab" and two that restore the paths; "abc" has added nothing.
    ASSERT_EQ(pending.size(), 4u) << local.back();
    EXPECT_EQ(pending[0].size(), MAX_LINE) << local.back();
    EXPECT_EQ(pending[1], "ftp.get /d/ab") << local.back();
    EXPECT_EQ(m_ftp.FileCount(), 1) << local.back();
    Empty();
    Run("fetch", "x");  // a failure ends the batch, its file counter with it
  }
}

}  // namespace

namespace {

// Script lines cannot carry these characters, the automation interface can.
TEST_F(FtpBatch, ArgumentsWithLineBreaksNeverReachAProtocolLine) {
  // The last value needs its explicit length, since a string built from the bare literal would
  // stop at the NUL.
  const std::string injected[] = {std::string("a\r\nDELE x"), std::string("a\rb"),
                                  std::string("a\nb"), std::string("a\0b", 3)};
  for (const std::string& argument : injected) {
    for (const char* command : {"cd", "quote", "username", "delete", "makedir"}) {
      m_engine.m_errorText.Clear();
      EXPECT_EQ(Run(command, argument), 0) << command;
      // This text, and not the one about a failed send, shows that the content is checked before
      // the connection is.
      EXPECT_EQ(m_engine.m_errorText.Text(),
                "The argument holds CR, LF or NUL and is not sent to the server")
          << command;
    }
    // The new name of a rename is refused before the old name is sent.
    ASSERT_EQ(Run("remotepath", argument), 1);
    // The remotepath command accepts the bad value because it merely stores it; the refusal comes
    // when rename wants to use it.
    m_engine.m_errorText.Clear();
    EXPECT_EQ(Run("rename", "old.txt"), 0);
    EXPECT_EQ(m_engine.m_errorText.Text(),
              "The argument holds CR, LF or NUL and is not sent to the server");
  }
}

}  // namespace
