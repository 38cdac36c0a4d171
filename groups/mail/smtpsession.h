// CSmtpSession: one SMTP session on the loop thread, driven by its stream's notices: the
// greeting, EHLO or HELO, STARTTLS and the login when asked for, the mail transactions of a
// delivery plan (MAIL, RCPT, DATA, the message encoded as it goes out, its end), QUIT. Each step
// sends its line and names the step its reply goes to; a timer bounds every whole reply, a connect
// and a stalled send. The group owns the session; the session owns its stream, line channel and
// timers, borrows the message it sends, reports through ISmtpSessionOwner and never touches the
// engine or the display itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "groups/mail/mimemessage.h"
#include "groups/mail/smtpplan.h"
#include "groups/mail/smtptext.h"
#include "platform/stream.h"
#include "platform/streamopener.h"

class CLineChannel;
class CLoopTimer;
class CMessageLoop;

// What the session tells its owner.
class ISmtpSessionOwner {
 public:
  virtual ~ISmtpSessionOwner() = default;
  // A log line at a level (1 error ... 6 debug); the text ends with CR LF.
  virtual void SmtpLog(int level, const std::string& text) = 0;
  virtual void SmtpStatus(const std::string& text) = 0;
  virtual void SmtpProgress(std::uint64_t done, std::uint64_t total) = 0;
  // The session has ended with one of the SMTP_ results; no call follows.
  virtual void SmtpFinished(int result) = 0;
};

enum class EStartTls { no, yes, whenOffered };

struct SSmtpSettings {
  std::string host;  // as the server text names it, for the no-answer line
  std::uint16_t port = 25;
  std::string domain;
  std::string excludedDomain;
  int replyWaitMs = 90000;  // a whole reply
  int connectWaitMs = 0;    // 0: as long as the system tries
  int sendWaitMs = 30000;   // a send that finds no room
  // `sys.setting nettimeout` when it bounds the waits (0: it does not): a wait it ends is logged
  // as "No answer from HOST:PORT within N seconds".
  int netTimeoutSeconds = 0;
  int pauseMs = 500;  // between the To, Cc and Bcc lists

  // TLS and the login. `implicitTls`: the stream is TLS from its first byte. For STARTTLS the
  // session upgrades its stream through `opener` with `tlsRequest` (host and TLS settings).
  bool implicitTls = false;
  EStartTls startTls = EStartTls::no;
  IStreamOpener* opener = nullptr;
  SStreamRequest tlsRequest;
  std::string insecureWarning;  // logged at level 1 before a STARTTLS upgrade; empty: none
  std::string username;         // empty: no AUTH
  std::string password;
  bool allowPlainAuth = false;  // AUTH over a connection without TLS
  bool Ehlo() const { return implicitTls || startTls != EStartTls::no || !username.empty(); }
};

// The argument of AUTH PLAIN: NUL, the user name, NUL, the password, in base64. A secret as the
// password is.
std::string AuthPlainToken(const std::string& username, const std::string& password);

class CSmtpSession : private IStreamObserver {
 public:
  CSmtpSession(CMessageLoop& loop, ISmtpSessionOwner& owner);
  ~CSmtpSession() override;
  CSmtpSession(const CSmtpSession&) = delete;
  CSmtpSession& operator=(const CSmtpSession&) = delete;

  // Takes a stream whose connect is under way and delivers the message by the plan. `message`
  // and `composer` (prepared, or without parts) must stay unchanged until the session ends.
  void Start(std::unique_ptr<IStream> stream, const SSmtpSettings& settings,
             const SMailMessage& message, const CMimeMessage& composer, std::uint64_t bodySize,
             SSmtpPlan plan);
  // Drops the connection at once; the owner hears nothing more.
  void Stop();
  bool Running() const { return m_step != EStep::kIdle && m_step != EStep::kDone; }
  // Why the last connect failed, as its (E) line said ("Network error ...; HOST:PORT: REASON");
  // empty when it did not fail at the connect.
  const std::string& ConnectFailure() const { return m_connectFailure; }

  // After the end: the reply that failed the session ("550 5.1.1 ...", empty when none did), the
  // address whose RCPT was refused, and every recipient whose transaction the server accepted.
  const std::string& FailureReply() const { return m_failReply; }
  const std::string& RefusedAddress() const { return m_refused; }
  const std::vector<std::string>& Accepted() const { return m_accepted; }
  // The bytes of the message in the transactions the server accepted, as the server keeps them:
  // the header and body with their last line end, without the doubled dots and the closing ".".
  std::uint64_t SentBytes() const { return m_sentBytes; }
  // Why TLS failed, in words ("certificate has expired"), after SMTP_TLS_FAILED.
  const std::string& TlsError() const { return m_tlsError; }
  // The attached file that could not be read, after SMTP_FILE_FAILED.
  const std::string& UnreadableFile() const { return m_unreadable; }

 private:
  enum class EStep { kIdle, kConnect, kGreeting, kEhlo, kHelo, kStartTls, kHandshake, kAuthPlain,
                     kAuthLogin, kAuthUser, kAuthPassword, kMail, kRcpt, kRset, kData, kBody, kEnd,
                     kPause, kDone };
  enum class EWait { kNone, kConnect, kReply, kSend };

  void OnConnected(IStream& stream) override;
  void OnReadable(IStream& stream) override;
  void OnWritable(IStream& stream) override;
  void OnClosed(IStream& stream, const SStreamError& error) override;

  // The steps, in the order of the dialogue; each acts on its reply and sends the next line.
  void OnReply(int code);
  void SendHello();
  void SendHelo();
  // After (E)HLO: STARTTLS, then the login, then the transactions, each when it is due.
  void AfterHello();
  void StartTls();
  void SendAuth();
  void ReadCapabilities();
  void NextTransaction();
  void BeginTransaction();
  void NextRecipient();
  void SendData();
  void BeginBody();
  void PumpBody();
  // Counts bytes going out as message data.
  void CountData(std::string_view bytes);
  void SendQuit();
  // A refusal in the reply just read ends the session with `result`.
  void Refused(int result);

  // Sends a protocol line and awaits its reply in `next`.
  bool SendCommand(const std::string& line, EStep next);
  bool SendBytes(std::string_view bytes);
  void Wait(EWait kind, int ms);
  void OnWaitOver();
  void TakeLines();
  // The result of the step at work failing for want of the server.
  int StepFailure() const;
  void Finish(int result);

  CMessageLoop& m_loop;
  ISmtpSessionOwner& m_owner;
  std::unique_ptr<IStream> m_stream;
  std::unique_ptr<CLineChannel> m_lines;
  std::unique_ptr<CLoopTimer> m_waitTimer;
  std::unique_ptr<CLoopTimer> m_pauseTimer;
  SSmtpSettings m_settings;
  const SMailMessage* m_message = nullptr;
  const CMimeMessage* m_composer = nullptr;
  std::uint64_t m_bodySize = 0;
  SSmtpPlan m_plan;

  EStep m_step = EStep::kIdle;
  EWait m_wait = EWait::kNone;
  bool m_awaiting = false;  // a reply is due to m_step
  std::size_t m_transaction = 0;
  std::size_t m_recipient = 0;

  // The reply being read, and what the end reports.
  std::size_t m_replyLines = 0;
  std::size_t m_replyBytes = 0;
  std::string m_reply;
  std::string m_failReply;
  std::string m_refused;
  std::vector<std::string> m_accepted;
  std::uint64_t m_sentBytes = 0;
  std::string m_sender;
  std::vector<std::string> m_replyTexts;  // the lines of the last reply, as far as they are kept

  // What the server offers after EHLO, and where the session stands with TLS and the login.
  bool m_offersStartTls = false;
  bool m_offersPlain = false;
  bool m_offersLogin = false;
  bool m_tlsActive = false;
  bool m_authenticated = false;
  std::string m_tlsError;
  std::string m_unreadable;

  // The message data of the transaction at work.
  enum class EBody { kText, kParts, kEnd };
  EBody m_bodyStage = EBody::kText;
  std::size_t m_textAt = 0;
  CDataFilter m_filter;
  std::unique_ptr<CMimeBodyReader> m_reader;
  std::uint64_t m_done = 0;
  std::uint64_t m_total = 0;
  // This DATA so far: its bytes, the dots doubled in them, and whether a line begins next.
  std::uint64_t m_dataBytes = 0;
  std::uint64_t m_dataDoubled = 0;
  bool m_dataLineStart = true;
  std::string m_piece;
  std::string m_connectFailure;
};
