// The delivery plan of one message: which mail transactions a send makes (the To, Cc and Bcc
// lists, at most so many recipients a transaction, the recipients that have the message already
// left out), and the results a delivery ends with. Pure functions over the message's values; the
// session carries a plan out, the group makes it and keeps nothing of it between sends.
#pragma once

#include <set>
#include <string>
#include <vector>

enum : int {
  SMTP_OK = 0,
  SMTP_NOT_CONNECTED = 1,
  SMTP_BAD_ADDRESS = 2,
  SMTP_MAIL_FAILED = 3,
  SMTP_RCPT_FAILED = 4,
  SMTP_DATA_FAILED = 5,
  SMTP_SEND_FAILED = 6,
  SMTP_END_FAILED = 8,
  SMTP_FILE_FAILED = 9,
  SMTP_CONNECT_FAILED = 10,  // no connection, no greeting or HELO refused
  SMTP_ENDLESS_REPLY = 11,
  SMTP_GREETING_REFUSED = 12,
  SMTP_STARTTLS_MISSING = 13,   // starttls=yes and the server offers none
  SMTP_STARTTLS_REFUSED = 14,
  SMTP_TLS_FAILED = 15,         // the handshake or the certificate check failed
  SMTP_AUTH_PLAINTEXT = 16,     // a login asked for over a connection without TLS
  SMTP_AUTH_UNAVAILABLE = 17,   // the server offers no AUTH PLAIN or LOGIN
  SMTP_AUTH_FAILED = 18,
};

// One mail transaction: MAIL, the RCPT of each recipient not left out, DATA and the message.
struct SSmtpTransaction {
  struct SRecipient {
    std::string address;
    bool excluded = false;  // in the excluded domain: logged, no RCPT
    int number = 0;         // its place in its list for the status line; 0: no status line
  };
  std::vector<std::string> notes;  // level 6 log lines before the transaction
  bool pauseFirst = false;         // the pause between the To, Cc and Bcc lists comes first
  bool multipart = false;          // the message has its MIME body
  std::vector<SRecipient> recipients;
  std::string headerTo;
};

struct SSmtpPlan {
  std::vector<SSmtpTransaction> transactions;
  std::vector<std::string> notes;    // level 6 log lines after the last transaction
  std::vector<std::string> skipped;  // recipients left out as they have the message already
};

// What a delivery sends: the envelope sender, the header values, the text, the parts.
struct SMailMessage {
  std::string to;
  std::string from;
  std::string subject;
  std::string text;
  std::string cc;
  std::string bcc;
  std::string messageId;  // empty: none is sent
};

// The transactions of a message: with parts, one per list and per `perPass` recipients (To, Cc,
// then Bcc, each header To the To list); without parts, one per entry (a To entry names itself).
// Recipients in `accepted` (lower case) have the message already and are left out, logged in
// `plan.skipped`. SMTP_OK (also when everyone has it already), or SMTP_BAD_ADDRESS when an entry
// yields no ASCII address or the lists name nobody.
int PlanDelivery(const SMailMessage& message, bool multipart, int perPass,
                 const std::string& excludedDomain, SSmtpPlan& plan,
                 const std::set<std::string>& accepted = {});

// The envelope sender of a From entry: its address (a bare address, or the one in brackets).
bool SenderAddress(const std::string& from, std::string& address);
