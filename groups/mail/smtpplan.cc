/*
 * Turns the To, Cc and Bcc lists into the ordered transactions a session carries out. PlanDelivery
 * walks the lists in that order, leaves out recipients that have the message, and groups the rest
 * by pass when there are parts or singly when there are none. One bad entry fails the whole plan
 * and leaves it half built, so the result must be checked before the plan is used.
 */
#include "groups/mail/smtpplan.h"

#include "groups/mail/mailheader.h"
#include "groups/mail/smtptext.h"
#include "platform/linetext.h"

namespace {

// An envelope address goes into a protocol line whole, and is ASCII: no SMTPUTF8 is asked for.
bool FitsInLine(const std::string& value) { return !HoldsLineBreakOrNul(value) && IsAscii(value); }

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

int PlanDelivery(const SMailMessage& message, bool multipart, int perPass,
                 const std::string& excludedDomain, SSmtpPlan& plan,
                 const std::set<std::string>& accepted) {
  plan = {};
  const std::string* const lists[] = {&message.to, &message.cc, &message.bcc};
  const char* const phaseNotes[] = {"MAIL Sending To:\r\n", "MAIL Sending CC:\r\n",
                                    "MAIL Sending BCC:\r\n"};
  const std::size_t pass = perPass > 0 ? static_cast<std::size_t>(perPass) : 1;
  std::vector<std::string> notes;
  bool sentBefore = false;
  bool anyone = false;
  for (int phase = 0; phase < 3; ++phase) {
    // A note waits here until a transaction takes it: that of an empty list goes out with the next
    // list's, or ends in plan.notes.
    if (multipart) notes.push_back(phaseNotes[phase]);
    // Read before this list's own entries can set sentBefore, so the first list that sends does
    // not pause and each later one pauses once.
    bool pauseFirst = sentBefore;
    const std::vector<std::string> entries = SplitEntries(*lists[phase]);
    std::size_t planned = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& entry = entries[i];
      SSmtpTransaction::SRecipient recipient;
      if (entry.size() > MAX_RECIPIENT_ENTRY || !ExtractAddress(entry, recipient.address) ||
          !FitsInLine(recipient.address)) {
        return SMTP_BAD_ADDRESS;
      }
      // Set ahead of the skip, so lists whose recipients all have the message give SMTP_OK, not
      // SMTP_BAD_ADDRESS.
      anyone = true;
      if (accepted.count(Lower(recipient.address))) {
        plan.skipped.push_back(recipient.address);
        continue;
      }
      recipient.excluded = multipart && AddressInDomain(recipient.address, excludedDomain);
      recipient.number = multipart ? static_cast<int>(i + 1) : 0;
      std::vector<SSmtpTransaction>& all = plan.transactions;
      // Skipped entries do not count: with a pass of 2, three others count 0, 1, 2, so the first
      // and third open a transaction and the second joins the first.
      const bool newOne = !multipart || planned++ % pass == 0;
      if (newOne) {
        SSmtpTransaction transaction;
        transaction.notes = std::move(notes);
        notes.clear();
        transaction.pauseFirst = pauseFirst;
        pauseFirst = false;
        transaction.multipart = multipart;
        // A To recipient's own copy names that recipient alone; the others name the To list.
        transaction.headerTo = !multipart && phase == 0 ? entry : message.to;
        all.push_back(std::move(transaction));
      }
      all.back().recipients.push_back(std::move(recipient));
      sentBefore = true;
    }
  }
  plan.notes = std::move(notes);
  return anyone ? SMTP_OK : SMTP_BAD_ADDRESS;
}

bool SenderAddress(const std::string& from, std::string& address) {
  address.clear();
  // A bare address shorter than the entry rule allows still is one ("a@b").
  if (from.find('<') == std::string::npos) {
    GetToken(from, " ", 0, address);
    return address.size() <= MAX_ADDRESS;
  }
  return ExtractAddress(from, address);
}
