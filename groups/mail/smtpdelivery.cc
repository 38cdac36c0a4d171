// The send command of the smtp group: the body file, the worker that delivers, and the end of
// a delivery applied on the loop thread.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/mail/smtpgroup.h"
#include "platform/errors.h"
#include "platform/messageloop.h"

// The session of the handler: the client and what one delivery works on. While a worker
// delivers, it alone uses this; the engine calls it makes are safe from a second thread.
struct CSmtpGroup::SDelivery : ISmtpObserver {
  explicit SDelivery(CScriptEngine& owner) : engine(owner), client(*this) {}

  void SmtpLog(int level, const std::string& text) override { engine.WriteLog(text, level); }
  void SmtpStatus(const std::string& text) override { engine.SetStatusText(text); }
  bool OnSendProgress(std::uint64_t done, std::uint64_t total) override {
    engine.ShowTransfer(done, total);
    return true;
  }

  CScriptEngine& engine;
  CSmtpClient client;
  std::string server;
  std::string domain;
  SMailMessage message;
  CMimeMessage composer;
};

namespace {

constexpr int kReplyWaitMs = 90000;

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

const char* SendMailText(int result) {
  switch (result) {
    case SMTP_NOT_CONNECTED: return "Not connected to SMTP server";
    case SMTP_BAD_ADDRESS: return "Unable to extract recipients name";
    case SMTP_MAIL_FAILED: return "Mail server reported an error after sending MAIL from:";
    case SMTP_RCPT_FAILED: return "Mail server reported an error after sending RCPT to:";
    case SMTP_DATA_FAILED: return "Mail server reported an error after sending DATA";
    case SMTP_ABORTED:
      return "Mail server reported an error after sending the header of a message";
    case SMTP_END_FAILED:
      return "Mail server reported an error after sending the end of a message";
    case SMTP_FILE_FAILED: return "Unable to open temporary mail file";
    default: return "Unknown SMTP error";
  }
}

}  // namespace

CSmtpGroup::CSmtpGroup() = default;

CSmtpGroup::~CSmtpGroup() {
  StopDelivery();
  DeleteBodyFile();
}

void CSmtpGroup::Abandon() {
  if (!m_worker.joinable()) return;
  StopDelivery();
  m_bodyPrepared = false;
  if (!m_bodyFile.empty()) m_staleBody = m_bodyFile;
  DeleteBodyFile();
}

void CSmtpGroup::StopDelivery() {
  m_deliveryToken.reset();  // a result already posted is dropped
  if (!m_worker.joinable()) return;
  m_session->client.Cancel();
  m_worker.join();
  // A cancelled session cannot be used again; its socket closes without QUIT.
  m_session.reset();
}

int CSmtpGroup::PrepareBody() {
  std::string name = TempDirectory() + "/OrxXXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  int fd = ::mkstemp(path.data());
  int cause = 0;
  if (fd >= 0) {
    std::size_t done = 0;
    while (done < m_message.size()) {
      ssize_t n = ::write(fd, m_message.data() + done, m_message.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        cause = FileCauseFromErrno(n < 0 ? errno : ENOSPC);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && cause == 0) cause = FileCauseFromErrno(errno);
    if (cause != 0) ::unlink(path.data());
  } else {
    cause = FileCauseFromErrno(errno, name.c_str());
  }
  if (fd < 0 || cause != 0) {
    m_errorText->Format("Unable to create temp file %s, reason: %s", path.data(),
                        CScriptEngine::FileErrorText(cause));
    return 0;
  }
  m_bodyFile = path.data();
  if (!m_staleBody.empty()) {
    m_composer.ReplacePart(m_staleBody, m_bodyFile);
    m_staleBody.clear();
  } else {
    m_composer.AddPart(m_bodyFile, "text/plain; charset=US-ASCII");
  }
  m_bodyPrepared = true;
  return 1;
}

void CSmtpGroup::DeleteBodyFile() {
  if (m_bodyFile.empty()) return;
  ::unlink(m_bodyFile.c_str());
  m_bodyFile.clear();
}

int CSmtpGroup::Send() {
  m_engine->ResetTransferDisplay();
  if (!m_bodyPrepared && !m_message.empty() && !PrepareBody()) {
    // send never fails at once: its failures arrive as a later step.
    m_dialog->PostStep(STEP_ERROR);
    return 1;
  }
  if (!m_session) m_session = std::make_unique<SDelivery>(*m_engine);
  SDelivery& session = *m_session;
  CSmtpClient& client = session.client;
  client.m_maxRecipientsPerSession = m_maxRecipientsPerSession;
  client.m_port = static_cast<std::uint16_t>(m_port);
  client.m_excludedDomain = m_excludedDomain;
  const int netTimeoutMs = static_cast<int>(
      std::min<std::uint64_t>(m_engine->NetTimeoutMs(), static_cast<std::uint64_t>(INT32_MAX)));
  client.m_replyWaitMs = netTimeoutMs > 0 ? std::min(kReplyWaitMs, netTimeoutMs) : kReplyWaitMs;
  client.m_connectWaitMs = netTimeoutMs;
  client.SetSendWaitMs(netTimeoutMs > 0 ? std::min(30000, netTimeoutMs) : 30000);
  session.server = m_server;
  session.domain = m_domain;
  session.message = {m_to, m_from, m_subject, m_message, m_cc, m_bcc};
  session.composer = m_composer;

  m_deliveryToken = std::make_shared<int>(0);
  std::weak_ptr<int> token = m_deliveryToken;
  CTaskPoster poster = m_dialog->Loop().TaskPoster();
  m_worker = std::thread([this, &session, poster, token]() {
    SOutcome outcome = Deliver(session);
    poster.PostTask([this, token, outcome]() {
      if (token.lock()) Finish(outcome);
    });
  });
  return 1;
}

CSmtpGroup::SOutcome CSmtpGroup::Deliver(SDelivery& delivery) {
  SOutcome outcome;
  CScriptEngine& engine = delivery.engine;
  CSmtpClient& client = delivery.client;
  engine.LogFormat(4, false, "Connecting to SMTP server: %s\r\n", delivery.server.c_str());
  engine.SetStatusText("Connecting to SMTP server");
  if (client.Connect(delivery.server, delivery.domain) != CSmtpClient::kConnected) {
    outcome.errorText = StringFormat("Unable to connect to SMTP server %s", delivery.server.c_str());
    return outcome;
  }
  engine.WriteLog("Sending mail\r\n", 4);
  engine.SetStatusText("Sending mail");
  int result = client.SendMail(delivery.message, delivery.composer);
  if (result != SMTP_OK) {
    outcome.errorText = SendMailText(result);
    return outcome;
  }
  engine.WriteLog("Mail Sent\r\n", 4);
  engine.SetStatusText("Closing SMTP connection");
  engine.WriteLog("Closing SMTP connection\r\n", 4);
  engine.SetStatusText("Closing SMTP connection");
  client.Disconnect();
  outcome.sent = true;
  return outcome;
}

void CSmtpGroup::Finish(const SOutcome& outcome) {
  m_deliveryToken.reset();
  if (m_worker.joinable()) m_worker.join();
  m_bodyPrepared = false;
  if (outcome.sent) {
    m_to.clear();
    m_from.clear();
    m_cc.clear();
    m_bcc.clear();
    m_subject.clear();
    m_message.clear();
    m_composer.Clear();
    m_staleBody.clear();
    m_engine->ResetTransferDisplay();
    DeleteBodyFile();
    m_dialog->PostStep(STEP_NEXT);
    return;
  }
  m_errorText->Set(outcome.errorText);
  if (!m_bodyFile.empty()) m_staleBody = m_bodyFile;
  DeleteBodyFile();
  m_dialog->PostStep(STEP_ERROR);
}
