/*
 * Drives one SMTP delivery as a state machine on the message loop, without blocking. Stream
 * notices bring in lines, TakeLines joins them into replies, and OnReply goes by m_step to choose
 * what follows: greeting, hello, STARTTLS and login where wanted, then MAIL, RCPT, DATA and the
 * body for each planned transaction. SendCommand sets the step and arms the wait for its reply,
 * and the next command is held until that reply comes. Errors, timeouts and success end in Finish,
 * which closes the stream and then tells the owner.
 */
#include "groups/mail/smtpsession.h"

#include <algorithm>
#include <ctime>

#include "engine/errortext.h"
#include "engine/nettimeout.h"
#include "groups/mail/mailheader.h"
#include "groups/net/streamerrortext.h"
#include "platform/errors.h"
#include "platform/linechannel.h"
#include "platform/linetext.h"
#include "platform/looptimer.h"
#include "platform/tlsstream.h"

namespace {

bool Is2xx(int code) { return code >= 200 && code <= 299; }

// A value that goes into a protocol line must not end that line early.
// Envelope addresses are ASCII too: no SMTPUTF8 is asked for.
bool FitsInLine(const std::string& value) { return !HoldsLineBreakOrNul(value) && IsAscii(value); }

constexpr std::size_t kMaxReplyText = 400;  // of a reply quoted in an error text

// The leading decimal number of the reply's first word, and whether a "-" follows it.
int ReplyCode(const std::string& line, bool& continued) {
  std::string word;
  GetToken(line, " ", 0, word);
  int code = 0;
  std::size_t i = 0;
  // "250-SIZE" gives 250 with more lines to come, "250 OK" gives 250 as the last line, and a word
  // without leading digits gives 0, which is no success code. Digits stop counting once the value
  // reaches 100000, so a long run of them cannot overflow the int.
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9' && code < 100000; ++i) {
    code = code * 10 + (word[i] - '0');
  }
  continued = i > 0 && i < word.size() && word[i] == '-';
  return code;
}

constexpr std::size_t kTextPiece = 32 * 1024;   // text filtered and sent at a time
constexpr std::size_t kBodyPiece = 256 * 1024;  // encoded body sent at a time
constexpr int kPiecesPerTurn = 4;               // then the loop runs others (a cancel) first
constexpr std::size_t kMaxReplyLines = 10000;
constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

}  // namespace

// The token is NUL, user name, NUL, password: "u" and "p" give the four bytes 00 75 00 70, in
// base64 "AHUAcA==". The NULs are built by count because a literal "\0" would convert to an empty
// string.
std::string AuthPlainToken(const std::string& username, const std::string& password) {
  return Base64Of(std::string(1, '\0') + username + std::string(1, '\0') + password);
}

CSmtpSession::CSmtpSession(CMessageLoop& loop, ISmtpSessionOwner& owner)
    : m_loop(loop), m_owner(owner) {}

CSmtpSession::~CSmtpSession() {
  Stop();
  m_lines.reset();  // it borrows the stream
  m_stream.reset();
}

// Takes over a stream that has yet to report its connection. The message and the composer are kept
// by pointer, so the caller must hold both unchanged until the delivery ends; the settings are
// copied and the plan is moved in. State from an earlier delivery is cleared here, so one session
// object can be started again.
void CSmtpSession::Start(std::unique_ptr<IStream> stream, const SSmtpSettings& settings,
                         const SMailMessage& message, const CMimeMessage& composer,
                         std::uint64_t bodySize, SSmtpPlan plan) {
  Stop();
  m_connectFailure.clear();
  m_lines.reset();  // it borrows the old stream
  m_stream = std::move(stream);
  m_stream->SetObserver(this);
  m_lines = std::make_unique<CLineChannel>(*m_stream);
  // Made at the first start and used again by later ones. The pause callback checks the step, so a
  // tick that comes after the session has moved on does nothing.
  if (!m_waitTimer) {
    m_waitTimer = std::make_unique<CLoopTimer>(m_loop, [this] { OnWaitOver(); });
    m_pauseTimer = std::make_unique<CLoopTimer>(m_loop, [this] {
      if (m_step == EStep::kPause) BeginTransaction();
    });
  }
  m_settings = settings;
  m_message = &message;
  m_composer = &composer;
  m_bodySize = bodySize;
  m_plan = std::move(plan);
  m_transaction = 0;
  m_replyLines = m_replyBytes = 0;
  m_reply.clear();
  m_failReply.clear();
  m_refused.clear();
  m_accepted.clear();
  m_sentBytes = 0;
  m_tlsError.clear();
  m_unreadable.clear();
  // With implicit TLS the connection counts as protected from the start, so AfterHello asks for no
  // STARTTLS and SendAuth may send the password.
  m_tlsActive = m_settings.implicitTls;
  m_authenticated = false;
  m_offersStartTls = m_offersPlain = m_offersLogin = false;
  if (!SenderAddress(message.from, m_sender)) m_sender = message.from;  // refused at MAIL
  m_awaiting = false;
  m_step = EStep::kConnect;
  Wait(EWait::kConnect, m_settings.connectWaitMs);
}

// Only stops and closes: this may run inside a notice of the stream or a tick of a timer, which
// stay until the next start or the destructor.
void CSmtpSession::Stop() {
  if (m_waitTimer) m_waitTimer->Stop();
  if (m_pauseTimer) m_pauseTimer->Stop();
  m_wait = EWait::kNone;
  m_awaiting = false;
  m_reader.reset();
  if (m_stream) {
    // The observer comes off before Close, so that closing here cannot come back through OnClosed
    // as a failure of its own.
    m_stream->SetObserver(nullptr);
    m_stream->Close();
  }
  if (m_lines) m_lines->Reset();
  if (m_step != EStep::kIdle) m_step = EStep::kDone;
}

// ---- The stream's notices ----

void CSmtpSession::OnConnected(IStream&) {
  if (m_step == EStep::kHandshake) {
    // The protected session begins afresh: EHLO again, and what it offers now counts.
    Wait(EWait::kNone, 0);
    m_tlsActive = true;
    m_owner.SmtpLog(6, "TLS session established\r\n");
    return SendHello();
  }
  if (m_step != EStep::kConnect) return;
  m_step = EStep::kGreeting;
  // The server speaks first. No SendCommand comes before the greeting, so the awaited reply is
  // marked by hand; otherwise TakeLines would drop the greeting as one nobody asked for.
  m_awaiting = true;
  Wait(EWait::kReply, m_settings.replyWaitMs);
}

void CSmtpSession::OnReadable(IStream&) {
  if (!Running()) return;
  SStreamError error;
  long received = m_lines->Receive(error);
  if (received < 0) {
    if (error.WouldBlock() || error.code == kTlsNoCloseNotify) return;  // Closed follows
    m_owner.SmtpLog(1, "Error receiving data from server\r\n");
    Finish(StepFailure());
    return;
  }
  if (received == 0) return;  // the close notice follows
  TakeLines();
}

void CSmtpSession::OnWritable(IStream&) {
  if (!Running()) return;
  if (m_lines->Flush()) {
    m_owner.SmtpLog(1, "Error sending data to server\r\n");
    Finish(StepFailure());
    return;
  }
  // Nothing goes on until the queue is empty. The send wait keeps running over partial flushes,
  // and the body resumes only then, so encoded data does not pile up behind a slow server.
  if (m_lines->Queued() != 0) return;
  if (m_wait == EWait::kSend) Wait(EWait::kNone, 0);
  if (m_step == EStep::kBody) PumpBody();
}

void CSmtpSession::OnClosed(IStream&, const SStreamError& reported) {
  if (!Running()) return;
  // The replies confirm each step: a server that skips close_notify closes as cleanly.
  const SStreamError error = reported.code == kTlsNoCloseNotify ? SStreamError() : reported;
  // A TLS failure is looked at ahead of the step, since it names the cause wherever it happens,
  // also while connecting with implicit TLS.
  if (error.code == kTlsFailure) {
    m_tlsError = error.text.empty() ? "TLS failure" : error.text;
    Finish(SMTP_TLS_FAILED);
    return;
  }
  if (m_step == EStep::kConnect) {
    if (error) {
      m_connectFailure = StreamErrorText(error, {m_settings.host, m_settings.port, false});
      m_owner.SmtpLog(1, m_connectFailure + "\r\n");
    }
    Finish(SMTP_CONNECT_FAILED);
  } else if (m_awaiting) {
    m_owner.SmtpLog(1, "Error receiving data from server\r\n");
    Finish(StepFailure());
  } else {
    m_owner.SmtpLog(1, "Error sending data to server\r\n");
    Finish(StepFailure());
  }
}

// The lines of one read go to the log as they come; a reply ends at a line whose code has no
// "-" after it, and goes to the step that awaits it.
void CSmtpSession::TakeLines() {
  // By index: a reply that begins TLS re-points the channel, whose lines may go with it.
  for (std::size_t i = 0; i < m_lines->Lines().size(); ++i) {
    if (!Running() || m_step == EStep::kHandshake) return;
    const SLine& line = m_lines->Lines()[i];
    const bool hello = m_step == EStep::kHelo || m_step == EStep::kEhlo;
    m_owner.SmtpLog(hello ? 2 : 6, line.text + "\r\n");
    ++m_replyLines;
    m_replyBytes += line.text.size() + 2;
    // A new reply clears the last one here, not when that one ended, so its text is still there
    // for the step that handles it. The lines "250-a" and "250 b" are joined as "250-a 250 b", cut
    // at 400 bytes.
    if (m_replyLines == 1) {
      m_reply.clear();
      m_replyTexts.clear();
    }
    // ReadCapabilities works from these copies, so an extension named after the first 100 lines,
    // or past 200 characters in a line, goes unseen.
    if (m_replyTexts.size() < 100) m_replyTexts.push_back(line.text.substr(0, 200));
    if (m_reply.size() < kMaxReplyText) {
      if (!m_reply.empty()) m_reply += ' ';
      m_reply.append(line.text, 0, kMaxReplyText - m_reply.size());
    }
    bool continued = false;
    const int code = ReplyCode(line.text, continued);
    if (continued) {
      // Without a bound, a server that keeps sending "-" lines would hold the session for ever, as
      // each reply is awaited until its last line. The sum in m_replyBytes includes the two bytes
      // of each line end.
      if (m_replyLines > kMaxReplyLines || m_replyBytes > kMaxReplyBytes) {
        m_owner.SmtpLog(1, StringFormat("The server's reply passed %zu lines or %zu bytes "
                                        "without its last line\r\n",
                                        kMaxReplyLines, kMaxReplyBytes));
        Finish(SMTP_ENDLESS_REPLY);
        return;
      }
      continue;
    }
    m_replyLines = m_replyBytes = 0;
    // A reply that comes while none is awaited, for instance during the body, is dropped at once
    // and not kept as the answer to the next command.
    if (!m_awaiting) {
      m_owner.SmtpLog(6, StringFormat("Reply %d not awaited, ignored\r\n", code));
      continue;
    }
    // Cleared before OnReply, because the step it runs may send a command that sets the flag and
    // the wait again. Clearing them afterwards would lose that command's reply and its time limit.
    m_awaiting = false;
    Wait(EWait::kNone, 0);
    OnReply(code);
  }
}

// ---- The steps ----

void CSmtpSession::OnReply(int code) {
  switch (m_step) {
    case EStep::kGreeting:
      if (!Is2xx(code)) return Refused(SMTP_GREETING_REFUSED);
      return SendHello();
    case EStep::kEhlo:
      // A server that knows no EHLO gets HELO; it then offers neither STARTTLS nor AUTH.
      if (!Is2xx(code)) return SendHelo();
      ReadCapabilities();
      return AfterHello();
    case EStep::kHelo:
      if (!Is2xx(code)) return Refused(SMTP_CONNECT_FAILED);
      m_offersStartTls = m_offersPlain = m_offersLogin = false;
      return AfterHello();
    case EStep::kStartTls:
      if (code != 220) return Refused(SMTP_STARTTLS_REFUSED);
      return StartTls();
    // AUTH LOGIN goes through three replies: 334 asks for the user name, a second 334 for the
    // password, and 235 accepts the login. The log gets a placeholder for each value in place of
    // its base64 form.
    case EStep::kAuthLogin:
      if (code != 334) return Refused(SMTP_AUTH_FAILED);
      m_owner.SmtpLog(3, "(user name)\r\n");
      SendCommand(Base64Of(m_settings.username) + "\r\n", EStep::kAuthUser);
      return;
    case EStep::kAuthUser:
      if (code != 334) return Refused(SMTP_AUTH_FAILED);
      m_owner.SmtpLog(3, "(password)\r\n");
      SendCommand(Base64Of(m_settings.password) + "\r\n", EStep::kAuthPassword);
      return;
    case EStep::kAuthPlain:
    case EStep::kAuthPassword:
      if (code != 235) return Refused(SMTP_AUTH_FAILED);
      m_authenticated = true;
      return AfterHello();
    case EStep::kMail:
      if (!Is2xx(code)) return Refused(SMTP_MAIL_FAILED);
      m_recipient = 0;
      return NextRecipient();
    case EStep::kRcpt: {
      if (Is2xx(code)) {
        ++m_recipient;
        return NextRecipient();
      }
      // Nobody of this transaction gets the message: it is reset before DATA.
      m_failReply = m_reply;
      // The refusal and its address are taken now, because the reply to RSET will overwrite
      // m_reply. The kept reply also makes Finish say QUIT.
      m_refused = m_plan.transactions[m_transaction].recipients[m_recipient].address;
      m_owner.SmtpLog(3, "RSET\r\n");
      SendCommand("RSET\r\n", EStep::kRset);
      return;
    }
    case EStep::kRset:
      return Finish(SMTP_RCPT_FAILED);
    case EStep::kData:
      if (code != 354) return Refused(SMTP_DATA_FAILED);
      return BeginBody();
    case EStep::kEnd: {
      if (!Is2xx(code)) return Refused(SMTP_END_FAILED);
      m_owner.SmtpProgress(m_total, m_total);
      // The line end ahead of the closing "." is the message's last; the doubled dots are not.
      m_sentBytes += m_dataBytes + 2 - m_dataDoubled;
      // Addresses are added only once the server has taken the data, so when a later transaction
      // fails, those of the earlier ones still stand. Excluded recipients had no RCPT and are not
      // counted as having the message.
      for (const auto& recipient : m_plan.transactions[m_transaction].recipients) {
        if (!recipient.excluded) m_accepted.push_back(recipient.address);
      }
      ++m_transaction;
      return NextTransaction();
    }
    default:
      return;
  }
}

void CSmtpSession::SendHello() {
  if (!m_settings.Ehlo()) return SendHelo();
  m_owner.SmtpLog(3, StringFormat("EHLO %s\r\n", m_settings.domain.c_str()));
  if (!FitsInLine(m_settings.domain)) return Finish(SMTP_CONNECT_FAILED);
  SendCommand("EHLO " + m_settings.domain + "\r\n", EStep::kEhlo);
}

void CSmtpSession::ReadCapabilities() {
  m_offersStartTls = m_offersPlain = m_offersLogin = false;
  // The first line greets; each later one names an extension after its code.
  for (std::size_t i = 1; i < m_replyTexts.size(); ++i) {
    std::string word;
    // Drops the three digits and the separator. "250-AUTH=LOGIN PLAIN" becomes "AUTH LOGIN PLAIN"
    // after the loop below, so the form with "=" is read like the one with a blank, and both flags
    // are set. A line of four characters or fewer names nothing.
    std::string line = m_replyTexts[i].size() > 4 ? m_replyTexts[i].substr(4) : std::string();
    for (char& c : line) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == '=') c = ' ';
    }
    GetToken(line, " ", 0, word);
    if (word == "STARTTLS") m_offersStartTls = true;
    if (word != "AUTH") continue;
    for (std::size_t k = 1; GetToken(line, " ", k, word); ++k) {
      if (word == "PLAIN") m_offersPlain = true;
      if (word == "LOGIN") m_offersLogin = true;
    }
  }
}

// Comes back after each successful hello and after the login, and picks the next thing still open:
// TLS, then the login, then the mail. m_tlsActive and m_authenticated keep it from repeating a
// stage. TLS has to come first, so that the login goes over the protected connection.
void CSmtpSession::AfterHello() {
  if (!m_tlsActive && m_settings.startTls != EStartTls::no) {
    if (m_offersStartTls) {
      m_owner.SmtpLog(3, "STARTTLS\r\n");
      SendCommand("STARTTLS\r\n", EStep::kStartTls);
      return;
    }
    // Only "yes" makes a missing offer an error; whenOffered goes on in plain text, where SendAuth
    // still holds back the password unless allowed.
    if (m_settings.startTls == EStartTls::yes) return Finish(SMTP_STARTTLS_MISSING);
    m_owner.SmtpLog(4, "The server offers no STARTTLS: the session stays without TLS\r\n");
  }
  if (!m_settings.username.empty() && !m_authenticated) return SendAuth();
  m_owner.SmtpLog(4, "Sending mail\r\n");
  m_owner.SmtpStatus("Sending mail");
  m_transaction = 0;
  NextTransaction();
}

void CSmtpSession::StartTls() {
  if (!m_settings.opener) {
    m_tlsError = "no TLS layer";
    return Finish(SMTP_TLS_FAILED);
  }
  if (!m_settings.insecureWarning.empty()) {
    m_owner.SmtpLog(1, m_settings.insecureWarning + "\r\n");
  }
  // Set before Upgrade, so that a notice arriving during the call is handled as part of the
  // handshake, and TakeLines stops reading lines from before it.
  m_step = EStep::kHandshake;
  SStreamError error = m_settings.opener->Upgrade(m_stream, m_settings.tlsRequest, this,
                                                  m_lines.get());
  if (error) {
    m_tlsError = error.text.empty() ? StreamErrorText(error) : error.text;
    return Finish(SMTP_TLS_FAILED);
  }
  Wait(EWait::kConnect, m_settings.replyWaitMs);
}

void CSmtpSession::SendAuth() {
  // The password never travels without TLS unless the script says it may.
  if (!m_tlsActive && !m_settings.allowPlainAuth) return Finish(SMTP_AUTH_PLAINTEXT);
  // PLAIN is preferred when both are offered: it needs one command and one reply, where LOGIN
  // needs three of each.
  if (m_offersPlain) {
    m_owner.SmtpLog(3, "AUTH PLAIN xxxxxxxx\r\n");
    SendCommand("AUTH PLAIN " + AuthPlainToken(m_settings.username, m_settings.password) + "\r\n",
                EStep::kAuthPlain);
    return;
  }
  if (m_offersLogin) {
    m_owner.SmtpLog(3, "AUTH LOGIN\r\n");
    SendCommand("AUTH LOGIN\r\n", EStep::kAuthLogin);
    return;
  }
  Finish(SMTP_AUTH_UNAVAILABLE);
}

void CSmtpSession::SendHelo() {
  m_owner.SmtpLog(3, StringFormat("HELO %s\r\n", m_settings.domain.c_str()));
  if (!FitsInLine(m_settings.domain)) return Finish(SMTP_CONNECT_FAILED);
  SendCommand("HELO " + m_settings.domain + "\r\n", EStep::kHelo);
}

// For a step the server answered with a refusal. The kept reply is what tells Finish that the
// server is still talking, so that it sends QUIT before closing.
void CSmtpSession::Refused(int result) {
  m_failReply = m_reply;
  Finish(result);
}

void CSmtpSession::NextTransaction() {
  // A plan without transactions, made when everyone has the message already, ends here at once as
  // a success.
  if (m_transaction == m_plan.transactions.size()) {
    for (const std::string& note : m_plan.notes) m_owner.SmtpLog(6, note);
    return Finish(SMTP_OK);
  }
  const SSmtpTransaction& transaction = m_plan.transactions[m_transaction];
  for (const std::string& note : transaction.notes) m_owner.SmtpLog(6, note);
  if (!transaction.pauseFirst) return BeginTransaction();
  m_step = EStep::kPause;
  // A pause of zero or less becomes 1 ms, so the transaction still begins from the timer and not
  // inside this call.
  m_pauseTimer->StartOnce(static_cast<unsigned>(std::max(m_settings.pauseMs, 1)));
}

void CSmtpSession::BeginTransaction() {
  const SSmtpTransaction& transaction = m_plan.transactions[m_transaction];
  const std::string& from = m_sender;
  m_owner.SmtpLog(6, StringFormat("MAIL from:<%s>\r\n", from.c_str()));
  if (transaction.multipart) m_owner.SmtpStatus(StringFormat("Sending mail from:%s", from.c_str()));
  if (!FitsInLine(from)) return Finish(SMTP_MAIL_FAILED);
  SendCommand("MAIL from:<" + from + ">\r\n", EStep::kMail);
}

// Sends one RCPT and returns; OnReply steps m_recipient on a 2xx and calls again. Excluded
// recipients are logged and passed in the same call, since no reply will come for them. DATA
// follows when the list is used up.
void CSmtpSession::NextRecipient() {
  const SSmtpTransaction& transaction = m_plan.transactions[m_transaction];
  for (; m_recipient < transaction.recipients.size(); ++m_recipient) {
    const SSmtpTransaction::SRecipient& recipient = transaction.recipients[m_recipient];
    const char* address = recipient.address.c_str();
    m_owner.SmtpLog(6, StringFormat("RCPT to:<%s>\r\n", address));
    if (recipient.number) {
      m_owner.SmtpStatus(StringFormat("Sending mail to: %s (%d)", address, recipient.number));
    }
    if (!recipient.excluded) {
      SendCommand("RCPT to:<" + recipient.address + ">\r\n", EStep::kRcpt);
      return;
    }
    m_owner.SmtpLog(4, StringFormat("RCPT to:<%s> left out: %s is the excluded domain\r\n",
                                    address, m_settings.excludedDomain.c_str()));
  }
  SendData();
}

void CSmtpSession::SendData() { SendCommand("DATA\r\n", EStep::kData); }

// The header block, then the text, then (with parts) the MIME body, then the end line.
void CSmtpSession::BeginBody() {
  const SSmtpTransaction& transaction = m_plan.transactions[m_transaction];
  const SMailMessage& message = *m_message;
  std::string header;
  header += FoldHeader("From", HeaderAddressList(message.from), true);
  header += FoldHeader("To", HeaderAddressList(transaction.headerTo), true);
  header += FoldHeader("Subject", HeaderText(message.subject), false);
  header += "Date: " + FormatDate(std::time(nullptr)) + "\r\n";
  if (!message.messageId.empty()) header += "Message-ID: " + message.messageId + "\r\n";
  // Cc entries each get a header line of their own, while the Bcc list is not written, so the
  // header block built here does not show it to the other recipients.
  for (const std::string& entry : SplitEntries(message.cc)) {
    header += FoldHeader("cc", HeaderAddress(entry), true);
  }
  if (transaction.multipart) {
    for (std::size_t i = 0; i < m_composer->GetHeaderLineCount(); ++i) {
      header += StripLineEnd(m_composer->GetHeaderLine(i)) + "\r\n";
    }
  }
  header += "\r\n";
  m_step = EStep::kBody;
  m_bodyStage = EBody::kText;
  m_textAt = 0;
  m_filter = CDataFilter();
  m_done = 0;
  // Progress counts the text and the encoded parts, not the header. The header does go into
  // m_dataBytes, so the two sums differ.
  m_total = message.text.size() + (transaction.multipart ? m_bodySize : 0);
  m_reader.reset();
  m_dataBytes = m_dataDoubled = 0;
  m_dataLineStart = true;
  CountData(header);
  // A false result means that Finish has already run and told the owner, so the caller must return
  // without touching the session further. The same holds at each SendBytes in PumpBody.
  if (!SendBytes(header)) return;
  if (transaction.multipart) {
    m_owner.SmtpStatus("Sending message");
    m_owner.SmtpLog(6, "Sending message DATA\r\n");
  }
  if (message.text.empty()) m_owner.SmtpProgress(0, m_total);
  PumpBody();
}

// Sends pieces while the stream takes them whole; a short write waits for the Writable notice,
// and after a few pieces the loop gets a turn, so a cancel ends the send at once.
void CSmtpSession::PumpBody() {
  const SSmtpTransaction& transaction = m_plan.transactions[m_transaction];
  const std::string& text = m_message->text;
  for (int turn = 0; turn < kPiecesPerTurn; ++turn) {
    // Checked at each piece, because the one before may have ended the session or left bytes
    // queued. A queued rest stops the loop until OnWritable has flushed it and calls here again.
    if (m_step != EStep::kBody || m_lines->Queued() != 0) return;
    m_piece.clear();
    if (m_bodyStage == EBody::kText) {
      // Ahead of the parts the text stands once more for readers without MIME, when it may
      // go out as it is; encoded, it goes in its part alone.
      if (m_textAt < text.size() && transaction.multipart && !m_composer->TextIsSevenBit()) {
        m_textAt = text.size();
      }
      if (m_textAt < text.size()) {
        // Text of 70000 bytes goes out as 32768, 32768 and 4464. The filter is a member, begun
        // afresh for each transaction, and carries on from piece to piece.
        m_filter.Filter(std::string_view(text).substr(m_textAt, kTextPiece), m_piece);
        m_textAt = std::min(m_textAt + kTextPiece, text.size());
        m_done = m_textAt;
        CountData(m_piece);
        if (!SendBytes(m_piece)) return;
        m_owner.SmtpProgress(m_done, m_total);
        continue;
      }
      m_bodyStage = transaction.multipart ? EBody::kParts : EBody::kEnd;
      if (transaction.multipart) {
        m_reader = std::make_unique<CMimeBodyReader>(*m_composer);
        CountData("\r\n\r\n");
        if (!SendBytes("\r\n\r\n")) return;
        continue;
      }
    }
    if (m_bodyStage == EBody::kParts) {
      int result = m_reader->Read(m_piece, kBodyPiece);
      // The end line is not sent after an unreadable part, so the server never sees the message as
      // complete and a cut attachment is not delivered.
      if (result == CMimeMessage::kPartUnreadable) {
        m_unreadable = m_reader->UnreadablePath();
        return Finish(SMTP_FILE_FAILED);
      }
      // The stage changes before the piece is sent, so bytes that come along with kEnd still go
      // out, and the next round closes the message.
      if (result == CMimeBodyReader::kEnd) m_bodyStage = EBody::kEnd;
      m_done += m_piece.size();
      CountData(m_piece);
      if (!SendBytes(m_piece)) return;
      m_owner.SmtpProgress(std::min(m_done, m_total), m_total);
      continue;
    }
    m_reader.reset();
    // The leading line end puts the "." on a line of its own even when the text stops in the
    // middle of one. These bytes bypass CountData, which is why OnReply adds 2 for that line end.
    SendCommand("\r\n.\r\n", EStep::kEnd);
    return;
  }
  // After four pieces, up to 1 MiB of parts, the stream took everything and no notice is due by
  // itself. It has to be asked for one, or the body would stop here.
  if (m_step == EStep::kBody && m_lines->Queued() == 0) m_stream->RequestWritable();
}

// Every line of the data that begins with "." had it doubled, by whichever encoder made it.
// Only the dots are looked at: base64 lines hold none, so an attachment's piece is one search.
void CSmtpSession::CountData(std::string_view bytes) {
  if (bytes.empty()) return;
  m_dataBytes += bytes.size();
  for (std::size_t at = bytes.find('.'); at != std::string_view::npos;
       at = bytes.find('.', at + 1)) {
    // In "a\r\n..b\r\n" the first dot follows a line feed and counts, the second follows a dot and
    // does not: one doubled dot in 8 bytes. For a dot at the start of a piece, m_dataLineStart
    // tells how the piece before it ended.
    if (at == 0 ? m_dataLineStart : bytes[at - 1] == '\n') ++m_dataDoubled;
  }
  m_dataLineStart = bytes.back() == '\n';
}

// Goes straight to the channel and not through SendCommand: no reply is awaited, and a send error
// here must not start another Finish while one is under way.
void CSmtpSession::SendQuit() {
  m_owner.SmtpLog(3, "QUIT\r\n");
  m_lines->Send("Quit\r\n");
}

// ---- Sending and waiting ----

bool CSmtpSession::SendCommand(const std::string& line, EStep next) {
  // The step is set before the bytes go and m_awaiting after them, so StepFailure can tell a MAIL
  // that could not be sent (SMTP_SEND_FAILED) from one that got no answer (SMTP_MAIL_FAILED).
  m_step = next;
  if (!SendBytes(line)) return false;
  m_awaiting = true;
  m_replyLines = m_replyBytes = 0;
  Wait(EWait::kReply, m_settings.replyWaitMs);
  return true;
}

bool CSmtpSession::SendBytes(std::string_view bytes) {
  if (m_lines->Send(bytes)) {
    m_owner.SmtpLog(1, "Error sending data to server\r\n");
    Finish(StepFailure());
    return false;
  }
  // A wait that is already running is left alone, so more pieces do not extend the limit.
  // SendCommand then replaces this wait with the one for its reply.
  if (m_lines->Queued() != 0 && m_wait == EWait::kNone) Wait(EWait::kSend, m_settings.sendWaitMs);
  return true;
}

// One timer serves the connection, the replies and the sending, so a new wait takes the place of
// the old one. A time of zero or less means no limit: the timer is stopped and the session waits
// on the stream alone.
void CSmtpSession::Wait(EWait kind, int ms) {
  m_wait = ms > 0 ? kind : EWait::kNone;
  if (m_wait == EWait::kNone) {
    if (m_waitTimer) m_waitTimer->Stop();
    return;
  }
  m_waitTimer->StartOnce(static_cast<unsigned>(ms));
}

void CSmtpSession::OnWaitOver() {
  // Taken before it is cleared, as it decides which error line is logged. A connection that runs
  // out of time gets neither line, just the no answer text when a net timeout is set.
  const EWait kind = m_wait;
  m_wait = EWait::kNone;
  if (!Running()) return;
  if (kind == EWait::kReply) m_owner.SmtpLog(1, "Error receiving data from server\r\n");
  if (kind == EWait::kSend) m_owner.SmtpLog(1, "Error sending data to server\r\n");
  if (m_settings.netTimeoutSeconds > 0) {
    m_owner.SmtpLog(1, NoAnswerText(m_settings.host, m_settings.port,
                                    m_settings.netTimeoutSeconds) + "\r\n");
  }
  Finish(StepFailure());
}

// Gives the result for a failure that came without a refusing reply: a lost connection, a failed
// send or a timeout. It reads m_step and m_awaiting, so it has to be called before Stop changes
// them. The body and steps not named here count as SMTP_SEND_FAILED.
int CSmtpSession::StepFailure() const {
  switch (m_step) {
    case EStep::kConnect:
    case EStep::kGreeting:
    case EStep::kEhlo:
    case EStep::kHelo: return SMTP_CONNECT_FAILED;
    case EStep::kStartTls: return SMTP_STARTTLS_REFUSED;
    case EStep::kHandshake: return SMTP_TLS_FAILED;
    case EStep::kAuthPlain:
    case EStep::kAuthLogin:
    case EStep::kAuthUser:
    case EStep::kAuthPassword: return SMTP_AUTH_FAILED;
    case EStep::kMail: return m_awaiting ? SMTP_MAIL_FAILED : SMTP_SEND_FAILED;
    case EStep::kRcpt: return m_awaiting ? SMTP_RCPT_FAILED : SMTP_SEND_FAILED;
    case EStep::kRset: return SMTP_RCPT_FAILED;
    case EStep::kData: return m_awaiting ? SMTP_DATA_FAILED : SMTP_SEND_FAILED;
    case EStep::kEnd: return m_awaiting ? SMTP_END_FAILED : SMTP_SEND_FAILED;
    default: return SMTP_SEND_FAILED;
  }
}

void CSmtpSession::Finish(int result) {
  // A failure can be found deep in a chain of calls and again on the way out; only the first
  // report gets past this check.
  if (!Running()) return;
  if (result == SMTP_OK) {
    m_owner.SmtpLog(4, "Mail Sent\r\n");
    m_owner.SmtpStatus("Closing SMTP connection");
    m_owner.SmtpLog(4, "Closing SMTP connection\r\n");
    SendQuit();
  } else if (!m_failReply.empty()) {
    SendQuit();  // the server answered: the session ends politely
  }
  // The session is stopped before the owner hears of the result, so no timer or stream notice of
  // this delivery can follow SmtpFinished. That call stays last, with no member used after it.
  Stop();
  m_owner.SmtpFinished(result);
}
