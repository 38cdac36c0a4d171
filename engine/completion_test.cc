/*
 * Drives CCompletionSource and the tokens it issues through the ways a command can end: completed,
 * moved, invalidated, replaced, or outliving the source. The callback records each step code in a
 * vector, so a test can check both which step arrived and that no second one followed. The shared
 * error text is checked beside it, because a completion without effect must leave that text alone
 * too.
 */
#include "engine/completion.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/errortext.h"
#include "platform/messages.h"

namespace {

class CCompletionTest : public ::testing::Test {
 protected:
  // Declared before m_source, whose initialiser captures this and takes the address of m_error.
  // Members are destroyed in reverse order, so both outlast the source that refers to them.
  std::vector<int> m_steps;
  CErrorText m_error;
  CCompletionSource m_source{[this](int step) { m_steps.push_back(step); }, &m_error};
};

TEST_F(CCompletionTest, TheFirstCompletionWinsAndLaterOnesDoNothing) {
  struct SCase {
    const char* name;
    void (*first)(CCompletion&);
    int step;
    const char* error;  // only a winning Fail with a text writes it
  } cases[] = {
      {"next", [](CCompletion& done) { done.Next(); }, STEP_NEXT, "before"},
      {"repeat", [](CCompletion& done) { done.Repeat(); }, STEP_REPEAT, "before"},
      {"fail", [](CCompletion& done) { done.Fail("it broke"); }, STEP_ERROR, "it broke"},
      {"fail, text written", [](CCompletion& done) { done.Fail(); }, STEP_ERROR, "before"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_steps.clear();
    // The rows share one fixture, so steps and text are reset for each. The known text shows
    // whether a completion wrote: only "it broke" may replace it.
    m_error.Set("before");
    CCompletion done = m_source.Issue(nullptr);
    EXPECT_TRUE(done.Pending());
    c.first(done);
    EXPECT_FALSE(done.Pending());
    done.Next();
    done.Fail("late text");
    done.Repeat();
    // Exactly one entry: the three late calls above added no step.
    EXPECT_EQ(m_steps, std::vector<int>{c.step});
    EXPECT_EQ(m_error.Text(), c.error);
  }
}

TEST_F(CCompletionTest, AMovedTokenCompletesOnceWhereverItWent) {
  CCompletion done = m_source.Issue(nullptr);
  CCompletion kept = std::move(done);
  done.Next();  // the moved-from token is empty
  EXPECT_TRUE(m_steps.empty());
  kept.Next();
  EXPECT_EQ(m_steps, std::vector<int>{STEP_NEXT});
  // A default-constructed token has no source, so Fail reaches neither the callback nor the error
  // text.
  CCompletion empty;
  empty.Fail("nobody listens");
  EXPECT_EQ(m_steps.size(), 1u);
  EXPECT_TRUE(m_error.Empty());
}

TEST_F(CCompletionTest, InvalidationNamesTheOwnerOfWorkStillAtWork) {
  // A made-up address is enough, since the owner is only compared here and never dereferenced.
  auto* owner = reinterpret_cast<CGroupHandler*>(0x1234);
  CCompletion done = m_source.Issue(owner);
  EXPECT_EQ(m_source.Invalidate(), owner);
  // The first call already took the owner away, so a second one has nobody to name.
  EXPECT_EQ(m_source.Invalidate(), nullptr);
  done.Fail("too late");
  EXPECT_TRUE(m_steps.empty());
  EXPECT_TRUE(m_error.Empty());

  // A completed token leaves nobody to tell; a new command's token replaces the old one.
  CCompletion second = m_source.Issue(owner);
  second.Next();
  EXPECT_EQ(m_source.Invalidate(), nullptr);
  CCompletion third = m_source.Issue(owner);
  CCompletion fourth = m_source.Issue(owner);
  // Issuing the fourth token made the third stale, though it was never completed. Its Next adds
  // nothing, and the list still holds only the step of the second.
  third.Next();
  EXPECT_EQ(m_steps, std::vector<int>{STEP_NEXT});
  fourth.Repeat();
  EXPECT_EQ(m_steps, (std::vector<int>{STEP_NEXT, STEP_REPEAT}));
}

TEST(CCompletionLifetimeTest, ATokenThatOutlivesItsSourceCompletesNothing) {
  std::vector<int> steps;
  CCompletion done;
  {
    CCompletionSource source([&steps](int step) { steps.push_back(step); }, nullptr);
    // The token is assigned out of the block, so the source is destroyed while the token still
    // exists.
    done = source.Issue(nullptr);
  }
  EXPECT_FALSE(done.Pending());
  done.Next();
  EXPECT_TRUE(steps.empty());
}

}  // namespace
