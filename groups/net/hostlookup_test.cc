#include "groups/net/hostlookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "platform/hostresolver.h"
#include "platform/looptest.h"
#include "platform/streamopener.h"

namespace {

class HostLookup : public CLoopTest, public IOrvexDialog {
 protected:
  CMessageLoop& Loop() override { return m_loop; }
  CHostResolver& Resolver() override { return m_resolver; }
  IStreamOpener& Opener() override { return m_opener; }
  void PostStep(int) override {}
  bool IsAutomation() const override { return false; }

  CHostLookup::Done Record() {
    return [this](int error) { m_errors.push_back(error); };
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const SNetAddress& address : m_lookup.Addresses()) texts.push_back(address.Text());
    return texts;
  }

  CHostResolver m_resolver{m_loop};
  CStreamOpener m_opener{m_loop};
  CHostLookup m_lookup;
  std::vector<int> m_errors;
};

TEST_F(HostLookup, DottedAddressCompletesFromTheLoopWithoutTheResolver) {
  ASSERT_EQ(m_lookup.Start("127.0.0.2", this, Record()), 1);
  EXPECT_TRUE(m_errors.empty());  // never inside Start
  ASSERT_TRUE(PumpFor([&] { return !m_errors.empty(); }));
  EXPECT_EQ(m_errors, std::vector<int>{0});
  EXPECT_EQ(Texts(), std::vector<std::string>{"127.0.0.2"});
  EXPECT_FALSE(m_lookup.Pending());
}

// An IPv6 literal, bare, bracketed or scoped, is an address as a dotted one is: no lookup.
TEST_F(HostLookup, AnIpv6LiteralInEveryWrittenFormNeedsNoLookup) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{"::1", "::1"}, {"[::1]", "::1"}, {"[2001:db8::7]", "2001:db8::7"},
               {"fe80::1%lo", "fe80::1%lo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.clear();
    ASSERT_EQ(m_lookup.Start(c.name, this, Record()), 1);
    ASSERT_TRUE(PumpFor([&] { return !m_errors.empty(); }));
    EXPECT_EQ(m_errors, std::vector<int>{0});
    EXPECT_EQ(Texts(), std::vector<std::string>{c.text});
  }
}

TEST_F(HostLookup, NameIsResolvedOnTheWorkerAndAFailureCarriesItsNumber) {
  ASSERT_EQ(m_lookup.Start("localhost", this, Record()), 1);
  ASSERT_TRUE(PumpFor([&] { return !m_errors.empty(); }, 30000));
  EXPECT_EQ(m_errors, std::vector<int>{0});
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().front().rfind("127.", 0), 0u) << Texts().front();

  m_errors.clear();
  ASSERT_EQ(m_lookup.Start("no-such-host.invalid", this, Record()), 1);
  ASSERT_TRUE(PumpFor([&] { return !m_errors.empty(); }, 30000));
  ASSERT_NE(m_errors.front(), 0);
  CErrorText text;
  CHostLookup::WriteError(text, m_errors.front());
  EXPECT_EQ(text.Text().rfind("Network error OnHostLookup 1100", 0), 0u) << text.Text();
  EXPECT_TRUE(m_lookup.Addresses().empty());
}

TEST_F(HostLookup, EmptyNameStartsNothingAndACancelledOrRestartedLookupNeverCallsBack) {
  EXPECT_EQ(m_lookup.Start("", this, Record()), 0);
  PumpQuietly(50);
  EXPECT_TRUE(m_errors.empty());

  ASSERT_EQ(m_lookup.Start("127.0.0.1", this, Record()), 1);
  m_lookup.Cancel();
  ASSERT_EQ(m_lookup.Start("localhost", this, Record()), 1);
  m_lookup.Cancel();
  PumpQuietly(200);
  EXPECT_TRUE(m_errors.empty());

  // A restart replaces the earlier request: only the second one answers.
  std::vector<std::string> seen;
  ASSERT_EQ(m_lookup.Start("127.0.0.3", this, [&](int) { seen.push_back("first"); }), 1);
  ASSERT_EQ(m_lookup.Start("127.0.0.4", this, [&](int) { seen.push_back("second"); }), 1);
  ASSERT_TRUE(PumpFor([&] { return !seen.empty(); }));
  PumpQuietly(50);
  EXPECT_EQ(seen, std::vector<std::string>{"second"});
  EXPECT_EQ(Texts(), std::vector<std::string>{"127.0.0.4"});
}

}  // namespace
