/*
 * Drives CPendingList through its public calls and compares what it yields with written-out lists.
 * CTracedList collects the trace texts beside the lines, so a test checks the order of the changes
 * as well as their result. CCountingBatch numbers the lines it makes, which shows how far a batch
 * has been consumed. Tests that care about one operation's traces clear the collected ones after
 * filling the list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/pendinglist.h"

namespace {

using Lines = std::vector<std::string>;

// The callback set in the constructor captures this, so an object must stay where it was built: a
// copy's list would still write into the first object's trace.
struct CTracedList {
  CPendingList list;
  Lines trace;
  CTracedList() {
    list.SetTrace([this](const char* format, const SPendingLine& line) {
      std::string text(format);
      // Each traced format must hold a %s: without one find gives npos and replace throws. "Adding
      // mp_List node: %s\r\n" with the line b is stored as "Adding mp_List node: b\r\n".
      text.replace(text.find("%s"), 2, line.text);
      trace.push_back(text);
    });
  }
  // Empties the list, and the traces of these takes are collected too, so a test that wants the
  // earlier traces alone must compare them first.
  Lines TakeAll() {
    Lines out;
    SPendingLine line;
    while (list.TakeFirst(line)) out.push_back(line.text);
    return out;
  }
};

TEST(PendingList, OrderAndTraces) {
  CTracedList t;
  t.list.QueueBack("a");
  t.list.QueueFront("b");
  EXPECT_EQ(t.TakeAll(), (Lines{"b", "a"}));
  // Two lines were taken but one deletion is traced: b goes while a is behind it, whereas a is the
  // last line and its taking is silent.
  EXPECT_EQ(t.trace, (Lines{"Setting first mp_List node: a\r\n", "Adding mp_List node: b\r\n",
                            "Deleting mp_List node: b\r\n"}));
  // Taking the last line leaves the empty node, which the next QueueBack fills.
  t.trace.clear();
  t.list.QueueBack("c");
  EXPECT_EQ(t.trace, (Lines{"Setting first mp_List node: c\r\n"}));
}

TEST(PendingList, RemoveQueuedTakesTheLineAndTheNext) {
  struct SCase {
    Lines before;
    std::string remove;
    int result;
    // What Lines() must give afterwards; an empty list here means that no node is left, not one
    // with an empty text.
    Lines after;
  } cases[] = {
      {{"p", "x", "y", "q"}, "X", 1, {"p", "q"}},
      {{"p", "q"}, "z", 0, {"p", "q"}},
      {{"x", "y"}, "x", 1, {}},
      {{"p", "x"}, "x", 1, {"p"}},  // the last line alone: only it goes
      {{}, "x", 0, {}},
  };
  for (const SCase& c : cases) {
    CTracedList t;
    for (const std::string& line : c.before) t.list.QueueBack(line);
    // In the first row "X" finds x, and y goes with it though nothing names y; the result is still
    // 1, since it tells whether a line was found and not how many nodes went.
    EXPECT_EQ(t.list.RemoveQueued(c.remove), c.result);
    EXPECT_EQ(t.list.Lines(), c.after);
  }
}

// One pass gives the lines and traces that one RemoveQueued per line gives.
TEST(PendingList, RemoveQueuedEachActsAsRemoveQueuedInTurn) {
  struct SCase {
    Lines before;
    Lines remove;
    // Counts the names that found a node, not the nodes removed: in the first row "r c" and "R b"
    // take four nodes and "r z" takes none, which gives 2.
    std::size_t result;
  } cases[] = {
      {{"r a", "p a", "r B", "p B", "r c", "p c", "x"}, {"r c", "R b", "r z"}, 2},
      {{"r a", "p a", "r A", "p A"}, {"r a"}, 1},        // the first of two equal lines
      {{"r a", "p a", "r A", "p A"}, {"R A", "r a"}, 2},  // a name listed twice takes both
      {{"p", "r a"}, {"r a", "r a"}, 1},                 // the last line alone
      {{}, {"r a"}, 0},
      {{"r a", "p a"}, {}, 0},
  };
  for (const SCase& c : cases) {
    // Two lists filled alike: one is emptied by the single pass, the other by a call per name, and
    // serves as the reference for lines and traces.
    CTracedList each, inTurn;
    for (const std::string& line : c.before) {
      each.list.QueueBack(line);
      inTurn.list.QueueBack(line);
    }
    // Filling traces as well; clearing leaves just the traces of the removals to compare.
    each.trace.clear();
    inTurn.trace.clear();
    std::size_t removed = 0;
    // The calls follow the order of the names, not of the list, so the first row must trace the c
    // pair before the B pair; the single pass has to match that.
    for (const std::string& line : c.remove) removed += inTurn.list.RemoveQueued(line);
    EXPECT_EQ(each.list.RemoveQueuedEach(c.remove), c.result);
    EXPECT_EQ(removed, c.result);
    EXPECT_EQ(each.list.Lines(), inTurn.list.Lines());
    EXPECT_EQ(each.trace, inTurn.trace);
  }
}

TEST(PendingList, ClearQueueKeepsTheHead) {
  CTracedList t;
  for (const char* line : {"g", "h", "i"}) t.list.QueueBack(line);
  t.trace.clear();
  t.list.ClearQueue();
  EXPECT_EQ(t.list.Lines(), (Lines{"g"}));
  // The head is traced as deleted although it stays, so this trace is no list of the lines
  // dropped.
  EXPECT_EQ(t.trace, (Lines{"(2)Deleting mp_List node: g\r\n", "(2)Deleting mp_List node: h\r\n",
                            "(2)Deleting mp_List node: i\r\n"}));
  CTracedList empty;
  empty.list.ClearQueue();
  EXPECT_EQ(empty.TakeAll(), (Lines{""}));
}

TEST(PendingList, AppendsStayCheapForLongLists) {
  CPendingList list;
  // No time is measured. An append that walked the list would need about 200000 * 200000 / 2 = 2 *
  // 10^10 steps in all, which would show as a test that hardly ends.
  for (int i = 0; i < 200000; ++i) list.QueueBack("ftp.get file" + std::to_string(i));
  EXPECT_EQ(list.Size(), 200000u);
  SPendingLine first;
  ASSERT_TRUE(list.TakeFirst(first));
  EXPECT_EQ(first.text, "ftp.get file0");
}

}  // namespace

namespace {

// Items "i0" .. "iN-1", each making the lines "get iK" and "put iK".
class CCountingBatch : public IPendingBatch {
 public:
  // By default PeekNext declines, as the base class does; true lets a test have a batch that names
  // its next line.
  explicit CCountingBatch(int count, bool peekable = false)
      : m_count(count), m_peekable(peekable) {}
  void Next(std::vector<std::string>& lines) override {
    // There is no check against m_count: the caller must ask Done() first, or items past the end
    // are made.
    const std::string item = "i" + std::to_string(m_next++);
    lines.push_back("get " + item);
    lines.push_back("put " + item);
  }
  bool Done() const override { return m_next >= m_count; }
  // Starts at m_next, so items already taken are left out, and moves nothing: a later Next still
  // makes the same item.
  void Remaining(std::vector<std::string>& lines) const override {
    for (int i = m_next; i < m_count; ++i) {
      lines.push_back("get i" + std::to_string(i));
      lines.push_back("put i" + std::to_string(i));
    }
  }
  bool PeekNext(std::string& line) const override {
    if (!m_peekable || Done()) return false;
    // Must stay equal to the first line Next pushes, or a peek would promise a line that is never
    // taken.
    line = "get i" + std::to_string(m_next);
    return true;
  }

 private:
  int m_count;
  bool m_peekable;
  int m_next = 0;
};

TEST(PendingList, ABatchMakesItsLinesInPlaceWhenTheyAreTaken) {
  CTracedList t;
  t.list.QueueBack("before");
  t.list.QueueBatchBack(std::make_unique<CCountingBatch>(2));
  t.list.QueueBatchBack(std::make_unique<CCountingBatch>(0));  // nothing: never queued
  t.list.QueueBack("after");
  EXPECT_EQ(t.list.Lines(), (Lines{"before", "get i0", "put i0", "get i1", "put i1", "after"}));
  // Three nodes: before, the batch of two and after. The batch of zero is Done() from the start
  // and adds none.
  EXPECT_EQ(t.list.Size(), 3u);  // the batch is one node until it is reached
  EXPECT_EQ(t.list.RemoveQueued("get i0"), 0);  // never looked into
  // A line just before a batch goes alone: the batch is no line of its pair.
  for (bool each : {false, true}) {
    CTracedList pair;
    pair.list.QueueBack("x");
    pair.list.QueueBatchBack(std::make_unique<CCountingBatch>(1));
    // The cast gives both arms of the conditional the type int. Either way the result is 1 and the
    // batch behind x survives whole.
    EXPECT_EQ(each ? static_cast<int>(pair.list.RemoveQueuedEach({"x"})) : pair.list.RemoveQueued("x"), 1);
    EXPECT_EQ(pair.list.Lines(), (Lines{"get i0", "put i0"}));
  }
  SPendingLine line;
  ASSERT_TRUE(t.list.TakeFirst(line));
  EXPECT_EQ(line.text, "before");
  ASSERT_TRUE(t.list.TakeFirst(line));
  EXPECT_EQ(line.text, "get i0");
  EXPECT_EQ(line.scanFrom, std::string::npos);  // lines made of peer data stay literal
  // Taking "get i0" has already put "put i0" in the list as a line of its own, so the new front
  // line lands before it and not before the whole item.
  t.list.QueueFront("delete i0");  // runs before the rest of the batch
  EXPECT_EQ(t.TakeAll(), (Lines{"delete i0", "put i0", "get i1", "put i1", "after"}));
  EXPECT_TRUE(t.list.Empty());
  EXPECT_NE(std::find(t.trace.begin(), t.trace.end(), "Adding mp_List node: get i1\r\n"),
            t.trace.end());

  // A jump drops the whole batch, however much of it is left.
  t.list.QueueBatchBack(std::make_unique<CCountingBatch>(1000000));
  // This line becomes the head, so ClearQueue keeps it and drops the batch behind it.
  t.list.QueueFront("sys.goto retry");
  t.list.ClearQueue();
  EXPECT_EQ(t.TakeAll(), Lines{"sys.goto retry"});
  // Here the batch itself is the head: it is not kept as the first line, and one empty line stands
  // in its place.
  t.list.QueueBatchBack(std::make_unique<CCountingBatch>(3));
  t.list.ClearQueue();
  EXPECT_EQ(t.TakeAll(), Lines{""});
}

// A peek says only what is certain to run as it stands, and changes nothing, traces included.
TEST(PendingList, PeekLiteralSeesTheNextLiteralLineOnly) {
  struct SCase {
    const char* name;
    std::function<void(CPendingList&)> fill;
    bool known;
    const char* first;
  };
  const SCase cases[] = {
      {"empty", [](CPendingList&) {}, false, ""},
      {"literal", [](CPendingList& l) { l.QueueFront("http.get x", std::string::npos); }, true,
       "http.get x"},
      {"rewritten", [](CPendingList& l) { l.QueueBack("http.get %v"); }, false, ""},
      {"batch that says", [](CPendingList& l) {
         l.QueueBatchBack(std::make_unique<CCountingBatch>(2, true));
       }, true, "get i0"},
      {"batch that cannot", [](CPendingList& l) {
         l.QueueBatchBack(std::make_unique<CCountingBatch>(2));
       }, false, ""},
  };
  for (const SCase& c : cases) {
    CTracedList t;
    c.fill(t.list);
    // Lines() also lists what a batch has yet to make, so comparing it later shows that the peek
    // consumed no item.
    const Lines before = t.list.Lines();
    t.trace.clear();
    std::string text = "unchanged";
    EXPECT_EQ(t.list.PeekLiteral(text), c.known) << c.name;
    // The text is compared just where the peek succeeds; what a false result leaves in it is not
    // laid down here.
    if (c.known) {
      EXPECT_EQ(text, c.first) << c.name;
    }
    EXPECT_TRUE(t.trace.empty()) << c.name;
    EXPECT_EQ(t.list.Lines(), before) << c.name;
    SPendingLine line;
    // Taking changes the list and its traces, so it comes after the checks that the peek changed
    // neither. It proves that the promised line is the one that comes.
    if (c.known && t.list.TakeFirst(line)) {
      EXPECT_EQ(line.text, c.first) << c.name;
    }
  }
}

}  // namespace
