// The send command of the smtp group: the delivery plan, the host lookup, the connection, and
// the end of a delivery.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/mail/mailheader.h"
#include "groups/mail/smtpgroup.h"
#include "engine/limits.h"
#include "engine/logtag.h"
#include "groups/net/tlsoptions.h"
#include "platform/addressliteral.h"
#include "platform/streamopener.h"
#include "platform/tlsstream.h"

namespace {

constexpr int kReplyWaitMs = 90000;

const char* SendMailText(int result) {
  switch (result) {
    case SMTP_NOT_CONNECTED: return "Not connected to SMTP server";
    case SMTP_BAD_ADDRESS: return "Unable to extract recipients name";
    case SMTP_MAIL_FAILED: return "Mail server reported an error after sending MAIL from:";
    case SMTP_RCPT_FAILED: return "Mail server reported an error after sending RCPT to:";
    case SMTP_DATA_FAILED: return "Mail server reported an error after sending DATA";
    case SMTP_END_FAILED:
      return "Mail server reported an error after sending the end of a message";
    case SMTP_ENDLESS_REPLY:
      return "The server's reply passed 10000 lines or 1048576 bytes without its last line";
    case SMTP_GREETING_REFUSED: return "SMTP server refused the session";
    default: return "Unknown SMTP error";
  }
}

// The host of a server text: after its last "@" (a leading "@" is part of the name).
std::string HostOf(const std::string& server) {
  std::size_t at = server.rfind('@');
  if (at == std::string::npos || at == 0) return server;
  return server.substr(at + 1);
}

// FNV-1a over each piece, a separator between pieces.
void Digest(std::uint64_t& hash, std::string_view piece) {
  for (char c : piece) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  hash ^= 0xFF;
  hash *= 1099511628211ull;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

CSmtpGroup::CSmtpGroup() = default;

CSmtpGroup::~CSmtpGroup() = default;

void CSmtpGroup::Abandon() {
  m_done = {};
  m_lookup.Cancel();
  if (m_session) m_session->Stop();
  m_sending = false;
}

void CSmtpGroup::Fail(const std::string& text) {
  m_sending = false;
  m_done.Fail(text);
}

std::uint64_t CSmtpGroup::MessageDigest() const {
  std::uint64_t hash = 1469598103934665603ull;
  for (const std::string* field : {&m_from, &m_to, &m_cc, &m_bcc, &m_subject, &m_message}) {
    Digest(hash, *field);
  }
  for (const CMimeMessage::SPart& part : m_composer.Parts()) {
    struct stat info {};
    const bool found = !part.IsText() && ::stat(part.path.c_str(), &info) == 0;
    Digest(hash, part.IsText() ? std::string("(text)") : part.path);
    Digest(hash, part.contentType.value_or(""));
    // A file written again since is another attachment.
    Digest(hash, found ? StringFormat("%lld.%lld.%ld", static_cast<long long>(info.st_size),
                                      static_cast<long long>(info.st_mtim.tv_sec),
                                      static_cast<long>(info.st_mtim.tv_nsec))
                       : std::string());
  }
  return hash;
}

int CSmtpGroup::Send() {
  m_engine->ResetTransferDisplay();
  m_lookup.Cancel();
  if (m_session) m_session->Stop();
  if (!m_message.empty()) m_composer.AddTextPart();
  const std::string host = HostOf(m_server);
  const std::uint16_t port = static_cast<std::uint16_t>(!m_portSet && m_implicitTls ? 465 : m_port);
  // The send's line names its server, never the message or the login.
  m_engine->SetTransferRemote(host.empty() ? std::string() : HostPortText(host, port));

  const std::uint64_t digest = MessageDigest();
  if (digest != m_lastDigest || m_messageId.empty()) {
    m_lastDigest = digest;
    m_accepted.clear();
    m_messageId = MakeMessageId(m_domain);
  }
  // The session sends these copies, so nothing a later command changes reaches a send at work.
  m_sent = {m_to, m_from, m_subject, m_message, m_cc, m_bcc, m_messageId};
  m_sentComposer = m_composer;
  m_bodySize = 0;
  const int prepared = m_sentComposer.Prepare(m_sent.text, m_bodySize);
  // send never fails at once: its failures arrive as a later step.
  if (prepared == CMimeMessage::kPartUnreadable) {
    Fail(StringFormat("Unable to read attached file %s", m_sentComposer.UnreadablePath().c_str()));
    return 1;
  }
  const bool multipart = prepared == CMimeMessage::kOk;
  if (PlanDelivery(m_sent, multipart, m_maxRecipientsPerSession, m_excludedDomain, m_plan,
                   m_accepted) != SMTP_OK) {
    Fail(SendMailText(SMTP_BAD_ADDRESS));
    return 1;
  }
  for (const std::string& address : m_plan.skipped) {
    m_engine->LogFormat(4, false, "RCPT to:<%s> left out: it has accepted this message already\r\n",
                        address.c_str());
  }
  if (m_plan.transactions.empty()) {
    m_engine->WriteLog("Mail Sent\r\n", 4);
    m_sending = true;
    SmtpFinished(SMTP_OK);
    return 1;
  }

  const int netTimeoutMs = static_cast<int>(
      std::min<std::uint64_t>(m_engine->NetTimeoutMs(), static_cast<std::uint64_t>(INT32_MAX)));
  m_settings = {};
  m_settings.host = host;
  m_settings.port = port;
  m_settings.domain = m_domain;
  m_settings.excludedDomain = m_excludedDomain;
  m_settings.replyWaitMs = netTimeoutMs > 0 ? std::min(kReplyWaitMs, netTimeoutMs) : kReplyWaitMs;
  // The setting speaks only where it is what ends a wait: below the reply wait of 90 seconds.
  m_settings.netTimeoutSeconds =
      netTimeoutMs > 0 && netTimeoutMs < kReplyWaitMs ? m_engine->NetTimeoutSeconds() : 0;
  m_settings.connectWaitMs = netTimeoutMs;
  m_settings.sendWaitMs = netTimeoutMs > 0 ? std::min(30000, netTimeoutMs) : 30000;
  m_tlsUse = m_tls;
  m_tlsUse.enabled = true;
  m_settings.implicitTls = m_implicitTls;
  m_settings.startTls = m_implicitTls ? EStartTls::no : m_startTls;
  m_settings.opener = &m_dialog->Opener();
  m_settings.tlsRequest.host = m_settings.host;
  m_settings.tlsRequest.port = m_settings.port;
  m_settings.tlsRequest.tls = &m_tlsUse;
  if (m_tls.insecure) m_settings.insecureWarning = TlsInsecureWarning(m_settings.host);
  m_settings.username = m_username;
  m_settings.password = m_password;
  m_settings.allowPlainAuth = m_allowPlainAuth;
  // The PLAIN form of the login is a secret as the password is.
  if (!m_username.empty()) m_engine->AddSecret(AuthPlainToken(m_username, m_password));

  m_engine->LogFormat(4, false, "Connecting to SMTP server: %s\r\n", m_server.c_str());
  m_engine->SetStatusText("Connecting to SMTP server");
  m_sending = true;
  if (!m_lookup.Start(m_settings.host, m_dialog, [this](int error) { OnLookupDone(error); })) {
    Fail(StringFormat("Unable to connect to SMTP server %s", m_server.c_str()));
  }
  return 1;
}

void CSmtpGroup::OnLookupDone(int error) {
  CLogTagScope tag(GROUP_SMTP);
  if (!m_sending) return;  // the send it was for has ended
  if (error) {
    Fail(StringFormat("Unable to connect to SMTP server %s", m_server.c_str()));
    return;
  }
  SStreamRequest request;
  request.host = m_settings.host;
  request.port = m_settings.port;
  request.addresses = m_lookup.Addresses();
  // Sent at once, as a bulk stream is: the dialogue's short lines and the message's last piece
  // would otherwise wait for the acknowledgement the server delays.
  request.purpose = EStreamPurpose::bulk;
  if (m_implicitTls) {
    request.tls = &m_tlsUse;
    if (m_tls.insecure) m_engine->LogFormat(1, false, "%s\r\n", m_settings.insecureWarning.c_str());
  }
  SStreamError failed;
  std::unique_ptr<IStream> stream = m_dialog->Opener().Connect(request, nullptr, failed);
  if (!stream && failed.code == kTlsFailure) {
    Fail(TlsFailureText(m_settings.host, failed.text));
    return;
  }
  if (!stream) {
    Fail(StringFormat("Unable to connect to SMTP server %s", m_server.c_str()));
    return;
  }
  if (!m_session) m_session = std::make_unique<CSmtpSession>(m_dialog->Loop(), static_cast<ISmtpSessionOwner&>(*this));
  m_session->Start(std::move(stream), m_settings, m_sent, m_sentComposer, m_bodySize, m_plan);
}

// The session's lines carry the group's tag whichever group is current when its notices come.
void CSmtpGroup::SmtpLog(int level, const std::string& text) {
  CLogTagScope tag(GROUP_SMTP);
  m_engine->WriteLog(text, level);
}

void CSmtpGroup::SmtpStatus(const std::string& text) { m_engine->SetStatusText(text); }

void CSmtpGroup::SmtpProgress(std::uint64_t done, std::uint64_t total) {
  m_engine->ShowTransfer(done, total);
}

std::string CSmtpGroup::FailureText(int result) const {
  const std::string reply = m_session ? m_session->FailureReply() : std::string();
  std::string text;
  switch (result) {
    case SMTP_CONNECT_FAILED:
      text = StringFormat("Unable to connect to SMTP server %s", m_server.c_str());
      // What the (E) line of the failed connect said, so standard error alone is enough.
      if (m_session && !m_session->ConnectFailure().empty()) {
        text += ": " + m_session->ConnectFailure();
      }
      break;
    case SMTP_GREETING_REFUSED:
      text = StringFormat("SMTP server %s refused the session", m_server.c_str());
      break;
    case SMTP_MAIL_FAILED: {
      std::string sender;
      SenderAddress(m_sent.from, sender);
      text = StringFormat("Mail server reported an error after sending MAIL from:<%s>",
                          sender.c_str());
      break;
    }
    case SMTP_RCPT_FAILED:
      text = StringFormat("Mail server reported an error after sending RCPT to:<%s>",
                          m_session ? m_session->RefusedAddress().c_str() : "");
      break;
    case SMTP_STARTTLS_MISSING:
      text = StringFormat("SMTP server %s does not offer STARTTLS (starttls=yes)",
                          m_server.c_str());
      break;
    case SMTP_STARTTLS_REFUSED:
      text = StringFormat("SMTP server %s refused STARTTLS", m_server.c_str());
      break;
    case SMTP_TLS_FAILED: {
      const std::string reason = m_session ? m_session->TlsError() : std::string();
      text = TlsFailureText(m_settings.host, reason.empty() ? "no handshake" : reason);
      break;
    }
    case SMTP_AUTH_PLAINTEXT:
      text = StringFormat("Login to SMTP server %s refused: the connection has no TLS "
                          "(allowplainauth=yes allows it)", m_server.c_str());
      break;
    case SMTP_AUTH_UNAVAILABLE:
      text = StringFormat("SMTP server %s offers no AUTH PLAIN or LOGIN", m_server.c_str());
      break;
    case SMTP_FILE_FAILED:
      text = StringFormat("Unable to read attached file %s",
                          m_session ? m_session->UnreadableFile().c_str() : "");
      break;
    case SMTP_AUTH_FAILED:
      text = StringFormat("SMTP server %s refused the login", m_server.c_str());
      break;
    default:
      text = SendMailText(result);
  }
  if (!reply.empty()) text += ": " + reply;
  return text;
}

void CSmtpGroup::SmtpFinished(int result) {
  if (!m_sending) return;
  if (result != SMTP_OK) {
    // Who accepted this message keeps it: an unchanged send goes to the others only.
    if (m_session) {
      for (const std::string& address : m_session->Accepted()) m_accepted.insert(Lower(address));
    }
    Fail(FailureText(result));
    return;
  }
  m_sending = false;
  // One line for the whole send, whatever passes and retries it took; a failure is recorded by
  // the failed step with its error text.
  const bool sent = m_session && !m_plan.transactions.empty();
  m_engine->RecordTransfer(std::string(), sent ? m_session->SentBytes() : 0, true);
  m_accepted.clear();
  m_messageId.clear();
  m_lastDigest = 0;
  m_to.clear();
  m_from.clear();
  m_cc.clear();
  m_bcc.clear();
  m_subject.clear();
  m_message.clear();
  m_composer.Clear();
  m_engine->ResetTransferDisplay();
  m_done.Next();
}
