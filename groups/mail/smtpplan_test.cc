// The delivery plan: transactions per list and per pass, header To of each, the pause between
// the lists, recipients that have the message already, and the entries that fail the send.
#include "groups/mail/smtpplan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SmtpPlan, ListsPassesAndEntries) {
  struct SCase {
    SMailMessage message;
    bool multipart;
    int perPass;
    std::vector<std::vector<std::string>> transactions;  // the addresses of each
    std::vector<std::string> headerTo;
  } cases[] = {
      {{"a@x, b@x,c@x", "f", "", "", "d@x", "e@x", ""}, true, 2,
       {{"a@x", "b@x"}, {"c@x"}, {"d@x"}, {"e@x"}}, {"a@x, b@x,c@x", "a@x, b@x,c@x",
                                                      "a@x, b@x,c@x", "a@x, b@x,c@x"}},
      {{"A <a@x>,b@x", "f", "", "", "c@x", "", ""}, false, 40, {{"a@x"}, {"b@x"}, {"c@x"}},
       {"A <a@x>", "b@x", "A <a@x>,b@x"}},
      {{"a@x", "f", "", "", "", "", ""}, true, 0, {{"a@x"}}, {"a@x"}},
  };
  for (const SCase& c : cases) {
    SSmtpPlan plan;
    ASSERT_EQ(PlanDelivery(c.message, c.multipart, c.perPass, "", plan), SMTP_OK);
    std::vector<std::vector<std::string>> got;
    std::vector<std::string> headerTo;
    for (const SSmtpTransaction& t : plan.transactions) {
      got.emplace_back();
      for (const auto& r : t.recipients) got.back().push_back(r.address);
      headerTo.push_back(t.headerTo);
    }
    EXPECT_EQ(got, c.transactions) << c.message.to;
    EXPECT_EQ(headerTo, c.headerTo) << c.message.to;
  }
  SSmtpPlan plan;
  // The pause comes before the first transaction of each list after the first.
  ASSERT_EQ(PlanDelivery({"a@x", "f", "", "", "", "b@x", ""}, true, 40, "", plan), SMTP_OK);
  ASSERT_EQ(plan.transactions.size(), 2u);
  EXPECT_FALSE(plan.transactions[0].pauseFirst);
  EXPECT_TRUE(plan.transactions[1].pauseFirst);
  EXPECT_EQ(plan.transactions[1].notes,
            (std::vector<std::string>{"MAIL Sending CC:\r\n", "MAIL Sending BCC:\r\n"}));
  EXPECT_EQ(PlanDelivery({"", "f", "", "", "", "", ""}, true, 40, "", plan), SMTP_BAD_ADDRESS);
  EXPECT_EQ(PlanDelivery({"a@x," + std::string(500, 'y'), "f", "", "", "", "", ""}, true, 40, "",
                         plan),
            SMTP_BAD_ADDRESS);
}

// Wherever the stream fails before the message is accepted, the send ends once, with a failure;
// a failure after that (the QUIT), or planned past the last call, leaves the send a success.
TEST(SmtpPlan, RecipientsThatHaveTheMessageAreLeftOut) {
  SSmtpPlan plan;
  const SMailMessage message{"a@x,B@x,c@x", "f", "", "", "", "d@x", ""};
  ASSERT_EQ(PlanDelivery(message, true, 2, "", plan, {"b@x", "d@x"}), SMTP_OK);
  ASSERT_EQ(plan.transactions.size(), 1u);
  EXPECT_EQ(plan.transactions[0].recipients.size(), 2u);  // a@x and c@x in one pass
  EXPECT_EQ(plan.skipped, (std::vector<std::string>{"B@x", "d@x"}));
  // Everyone has it: nothing to send, and no failure either.
  ASSERT_EQ(PlanDelivery(message, true, 2, "", plan, {"a@x", "b@x", "c@x", "d@x"}), SMTP_OK);
  EXPECT_TRUE(plan.transactions.empty());
  std::string sender;
  EXPECT_TRUE(SenderAddress("\"Nightly, Reports\" <r@x>", sender));
  EXPECT_EQ(sender, "r@x");
  EXPECT_TRUE(SenderAddress("a@b", sender));
  EXPECT_EQ(sender, "a@b");
}
