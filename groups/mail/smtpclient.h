// CSmtpClient: one SMTP session over a CBlockingSocket: greeting, HELO, the mail transactions
// of the To, Cc and Bcc lists (at most m_maxRecipientsPerSession recipients each), the message
// data with the MIME body file, QUIT. It runs on a worker thread and blocks; it reports
// through an ISmtpObserver and never touches the engine, the display or the loop itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "groups/mail/blockingsocket.h"

class CMimeMessage;

// What the session tells its owner, on the session's thread.
class ISmtpObserver {
 public:
  virtual ~ISmtpObserver() = default;
  // A log line at a level (1 error ... 6 debug); the text ends with CR LF.
  virtual void SmtpLog(int level, const std::string& text) = 0;
  virtual void SmtpStatus(const std::string& text) = 0;
  // Bytes done and in all; false stops the message (SMTP_ABORTED).
  virtual bool OnSendProgress(std::uint64_t done, std::uint64_t total) = 0;
};

enum : int {
  SMTP_OK = 0,
  SMTP_NOT_CONNECTED = 1,
  SMTP_BAD_ADDRESS = 2,
  SMTP_MAIL_FAILED = 3,
  SMTP_RCPT_FAILED = 4,
  SMTP_DATA_FAILED = 5,
  SMTP_SEND_FAILED = 6,
  SMTP_ABORTED = 7,
  SMTP_END_FAILED = 8,
  SMTP_FILE_FAILED = 9,
  SMTP_NO_TEMP_NAME = -40,
};

// The message SendMail delivers; the lists are "," separated entries.
struct SMailMessage {
  std::string to;
  std::string from;
  std::string subject;
  std::string text;
  std::string cc;
  std::string bcc;
};

class CSmtpClient : public CBlockingSocket {
 public:
  // Connect results.
  enum : int { kConnected = 0, kNotResolved = 1, kNoConnection = 2, kHeloRefused = 3 };

  explicit CSmtpClient(ISmtpObserver& observer) : m_observer(observer) {}

  int Connect(const std::string& server, const std::string& domain);
  // QUIT (no reply read) and close, when a connection is open.
  void Disconnect();
  // One of the SMTP_ results.
  int SendMail(const SMailMessage& message, CMimeMessage& composer);
  // The code of the next reply (its last line), or 1 when none came within the reply wait.
  int ReadReply();

  void AddHeaderLine(const std::string& text);
  void ClearHeaderLines() { m_extraHeaders.clear(); }

  int m_maxRecipientsPerSession = 40;
  std::string m_excludedDomain = "example.invalid";
  std::uint16_t m_port = 25;
  int m_replyWaitMs = 90000;   // each wait for a reply line
  int m_connectWaitMs = 0;     // 0: as long as the system tries
  // `sys.setting nettimeout` when it bounds the waits (0: it does not): a wait it ends is
  // logged as "No answer from HOST:PORT within N seconds".
  int m_netTimeoutSeconds = 0;
  int m_pauseMs = 500;         // between the To, Cc and Bcc phases
  std::string m_tempDir;       // for the MIME body file; empty: $TMPDIR, else /tmp

 private:
  enum class EEntry { kNone, kFound, kTooLong };
  static EEntry EntryAt(const std::string& list, std::size_t index, std::string& entry);

  // Sends every byte; a failure is logged and fails the caller's step.
  bool SendLine(const std::string& line);
  bool SendLine(const char* data, std::size_t length);
  int SendToLists(const SMailMessage& message, const std::string& bodyFile);
  int SendToList(const std::string& list, const SMailMessage& message,
                 const std::string& bodyFile);
  int SendSimple(const SMailMessage& message);
  int SendToOne(const std::string& entry, const std::string& headerTo,
                const SMailMessage& message);
  int SendMessageData(const std::string& headerTo, const SMailMessage& message,
                      const std::string* bodyFile, std::uint64_t total);

  void LogNoAnswer();

  ISmtpObserver& m_observer;
  std::string m_host;  // of the current connection, for the no-answer line
  std::vector<std::string> m_extraHeaders;
  bool m_heloPending = false;
};
