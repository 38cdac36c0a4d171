// CSmtpGroup: the smtp command group. Commands put one message together (envelope, headers,
// text, attachments) and `send` delivers it on a worker job through CSmtpClient, with the
// multipart body built by CMimeMessage. The run controller owns the handler; the handler owns
// the session, the composer, the job and the temporary body file, which it deletes on every
// path. The worker never touches the handler's fields or the engine: it works on copies, logs
// and shows through the thread-safe run interfaces, and its end is applied on the loop thread.
#pragma once

#include <memory>
#include <string>

#include "engine/grouphandler.h"
#include "groups/mail/mimemessage.h"
#include "groups/mail/smtpclient.h"
#include "platform/workerjob.h"

class CSmtpGroup : public CGroupHandler {
 public:
  CSmtpGroup();
  // Cancels a delivery under way (its socket stops at once), waits for the worker, deletes
  // the body file, closes the connection without QUIT.
  ~CSmtpGroup() override;

  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override;
  void Abandon() override;

  // Read by tests.
  const std::string& To() const { return m_to; }
  const std::string& Message() const { return m_message; }
  int MaxRecipientsPerSession() const { return m_maxRecipientsPerSession; }
  int Port() const { return m_port; }
  const std::string& ExcludedDomain() const { return m_excludedDomain; }
  const CMimeMessage& Composer() const { return m_composer; }
  bool Delivering() const { return m_done.Pending() && m_job != nullptr; }

 private:
  struct SSession;
  struct SDelivery;
  struct SOutcome {
    bool sent = false;
    std::string errorText;
  };

  int Succeed();
  int SetValue(std::string& member, const std::string& argument);
  int ReadWholeFile(const std::string& path, std::string& bytes);
  int AppendMessage(const std::string& argument);
  int AttachFile(const std::string& argument);
  int Setting(const std::string& argument);
  int SetPattern(std::string& member, const std::string& argument);
  int Send();
  // Writes the text to a new temporary file and registers it as the body part.
  int PrepareBody();
  void DeleteBodyFile();
  void Finish(const SOutcome& outcome);
  void StopDelivery();

  static SOutcome Deliver(SSession& session, const SDelivery& delivery);

  std::string m_server;
  std::string m_domain;
  std::string m_from;
  std::string m_to;
  std::string m_cc;
  std::string m_bcc;
  std::string m_subject;
  std::string m_message;
  std::string m_pattern;
  std::string m_notPattern;
  std::string m_bodyFile;
  bool m_bodyPrepared = false;
  // The composer's entry of a body file deleted after a failed send; the next prepared body
  // takes its place.
  std::string m_staleBody;
  CMimeMessage m_composer;

  int m_maxRecipientsPerSession = 40;
  int m_port = 25;
  std::string m_excludedDomain = "example.invalid";

  CCompletion m_done;  // the command at work
  // The session outlives a failed delivery (its connection stays open until the next one);
  // while a job delivers, only the job uses it, and a job cut loose at exit keeps it alive.
  std::shared_ptr<SSession> m_session;
  std::unique_ptr<CWorkerJob> m_job;
};
