// The send command of the smtp group: the body file, the worker that delivers, and the end of
// a delivery applied on the loop thread.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/mail/smtpgroup.h"
#include "platform/errors.h"
#include "platform/messageloop.h"
#include "platform/workerjob.h"

// The session of the handler: the client and where it reports. While a job delivers, only the
// job uses it; once the job is asked to stop it goes quiet, so a job cut loose at exit never
// reaches the engine again.
struct CSmtpGroup::SSession : ISmtpObserver {
  SSession(IRunLog& runLog, IRunDisplay& runDisplay)
      : log(runLog), display(runDisplay), client(*this) {}

  void SmtpLog(int level, const std::string& text) override {
    if (!quiet.load()) log.Write(text, level);
  }
  void SmtpStatus(const std::string& text) override {
    if (!quiet.load()) display.SetStatusText(text);
  }
  bool OnSendProgress(std::uint64_t done, std::uint64_t total) override {
    if (!quiet.load()) display.ShowTransfer(done, total);
    return true;
  }

  IRunLog& log;
  IRunDisplay& display;
  std::atomic<bool> quiet{false};
  CSmtpClient client;
};

// What one delivery works on: copies, so the handler's fields stay the loop thread's own.
struct CSmtpGroup::SDelivery {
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
  m_done = {};
  if (!m_job) return;
  bool delivering = !m_job->Finished();
  StopDelivery();
  if (!delivering) return;
  m_bodyPrepared = false;
  if (!m_bodyFile.empty()) m_staleBody = m_bodyFile;
  DeleteBodyFile();
}

void CSmtpGroup::StopDelivery() {
  if (!m_job) return;
  const bool delivering = !m_job->Finished();
  // Stops the session's waits at once, joins within the job's bound, drops a queued result.
  m_job.reset();
  // A cancelled session cannot be used again; its socket closes without QUIT.
  if (delivering) m_session.reset();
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
    m_done.Fail();
    return 1;
  }
  m_job.reset();  // the job of the last send, already finished
  if (!m_session) m_session = std::make_shared<SSession>(*m_engine, *m_engine);
  CSmtpClient& client = m_session->client;
  client.m_maxRecipientsPerSession = m_maxRecipientsPerSession;
  client.m_port = static_cast<std::uint16_t>(m_port);
  client.m_excludedDomain = m_excludedDomain;
  const int netTimeoutMs = static_cast<int>(
      std::min<std::uint64_t>(m_engine->NetTimeoutMs(), static_cast<std::uint64_t>(INT32_MAX)));
  client.m_replyWaitMs = netTimeoutMs > 0 ? std::min(kReplyWaitMs, netTimeoutMs) : kReplyWaitMs;
  // The setting speaks only where it is what ends a wait: below the reply wait of 90 seconds.
  client.m_netTimeoutSeconds =
      netTimeoutMs > 0 && netTimeoutMs < kReplyWaitMs ? m_engine->NetTimeoutSeconds() : 0;
  client.m_connectWaitMs = netTimeoutMs;
  client.SetSendWaitMs(netTimeoutMs > 0 ? std::min(30000, netTimeoutMs) : 30000);

  auto delivery = std::make_shared<SDelivery>();
  delivery->server = m_server;
  delivery->domain = m_domain;
  delivery->message = {m_to, m_from, m_subject, m_message, m_cc, m_bcc};
  delivery->composer = m_composer;
  std::shared_ptr<SSession> session = m_session;
  m_job = std::make_unique<CWorkerJob>(
      m_dialog->Loop(), [this, session, delivery](const CWorkerJob::CChannel& channel) {
        SOutcome outcome;
        {
          std::stop_callback onStop(channel.StopToken(), [&session]() {
            session->quiet.store(true);
            session->client.Cancel();
          });
          outcome = Deliver(*session, *delivery);
        }
        // The callback is gone before the command ends: the next send, which stops this job,
        // reuses the session and must not find it cancelled.
        // Runs only while the job lives, and the handler owns the job.
        channel.Deliver([this, outcome]() { Finish(outcome); });
      });
  return 1;
}

CSmtpGroup::SOutcome CSmtpGroup::Deliver(SSession& session, const SDelivery& delivery) {
  SOutcome outcome;
  CSmtpClient& client = session.client;
  session.SmtpLog(4, StringFormat("Connecting to SMTP server: %s\r\n", delivery.server.c_str()));
  session.SmtpStatus("Connecting to SMTP server");
  if (client.Connect(delivery.server, delivery.domain) != CSmtpClient::kConnected) {
    outcome.errorText = StringFormat("Unable to connect to SMTP server %s", delivery.server.c_str());
    return outcome;
  }
  session.SmtpLog(4, "Sending mail\r\n");
  session.SmtpStatus("Sending mail");
  // Build only reads the composer's list; this copy is the job's own.
  CMimeMessage composer = delivery.composer;
  int result = client.SendMail(delivery.message, composer);
  if (result != SMTP_OK) {
    outcome.errorText = SendMailText(result);
    return outcome;
  }
  session.SmtpLog(4, "Mail Sent\r\n");
  session.SmtpStatus("Closing SMTP connection");
  session.SmtpLog(4, "Closing SMTP connection\r\n");
  session.SmtpStatus("Closing SMTP connection");
  client.Disconnect();
  outcome.sent = true;
  return outcome;
}

void CSmtpGroup::Finish(const SOutcome& outcome) {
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
    m_done.Next();
    return;
  }
  if (!m_bodyFile.empty()) m_staleBody = m_bodyFile;
  DeleteBodyFile();
  m_done.Fail(outcome.errorText);
}
