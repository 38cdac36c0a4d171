// CSmtpGroup: the smtp command group. Commands put one message together (envelope, headers,
// text, attachments) and `send` looks the server up and delivers the message through a
// CSmtpSession on the loop thread, its multipart body encoded as it goes out. The run controller
// owns the handler; the handler owns the lookup, the session and the copy of the message the
// session sends. It never writes a file and never blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/grouphandler.h"
#include "groups/mail/mimemessage.h"
#include "groups/mail/smtpsession.h"
#include "groups/net/hostlookup.h"
#include "platform/tlssettings.h"

class CSmtpGroup : public CGroupHandler, private ISmtpSessionOwner {
 public:
  CSmtpGroup();
  // Drops a delivery under way: its connection closes at once, without QUIT.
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

 private:
  int Succeed();
  int SetValue(std::string& member, const std::string& argument);
  int ReadWholeFile(const std::string& path, std::string& bytes);
  int AppendMessage(const std::string& argument);
  int AttachFile(const std::string& argument);
  int Setting(const std::string& argument);
  int SetPattern(std::string& member, const std::string& argument);
  int Send();
  // The server's addresses are known (or the lookup failed with `error`): the session begins.
  void OnLookupDone(int error);
  void Fail(const std::string& text);
  // The text of a failed send, with the server's reply and the refused address when known.
  std::string FailureText(int result) const;
  // A digest of everything the message is made of: equal digests, the same message.
  std::uint64_t MessageDigest() const;

  void SmtpLog(int level, const std::string& text) override;
  void SmtpStatus(const std::string& text) override;
  void SmtpProgress(std::uint64_t done, std::uint64_t total) override;
  void SmtpFinished(int result) override;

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
  CMimeMessage m_composer;

  int m_maxRecipientsPerSession = 40;
  int m_port = 25;
  bool m_portSet = false;  // implicit TLS takes 465 unless a port was set
  std::string m_excludedDomain = "example.invalid";

  // TLS and the login.
  STlsSettings m_tls;     // cafile, pin, insecure as set
  STlsSettings m_tlsUse;  // what a connection asks for, lent to the opener and the session
  bool m_implicitTls = false;
  EStartTls m_startTls = EStartTls::no;
  std::string m_username;
  std::string m_password;
  bool m_allowPlainAuth = false;

  CCompletion m_done;  // the command at work
  // The send at work: what the session sends, copied when it began, and how.
  bool m_sending = false;
  SMailMessage m_sent;
  CMimeMessage m_sentComposer;
  std::uint64_t m_bodySize = 0;
  SSmtpPlan m_plan;
  SSmtpSettings m_settings;
  CHostLookup m_lookup;
  std::unique_ptr<CSmtpSession> m_session;
  // The message a failed send left, by digest, its Message-ID, and who has it already: sent
  // again unchanged it goes to the others only; any change starts afresh.
  std::uint64_t m_lastDigest = 0;
  std::string m_messageId;
  std::set<std::string> m_accepted;
};
