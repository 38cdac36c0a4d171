/*
 * Carries a mail message through an SMTP session in lockstep: each command goes out through
 * SendLine, and ReadReply must bring the right code before the next one follows. Connect has to
 * succeed first; SendMail then lets the composer build a body file and chooses between two routes.
 * With parts, each list is sent in transactions shared by several recipients; without parts, every
 * recipient gets a transaction of their own. Both routes write the content through
 * SendMessageData, which also sends the header lines kept in m_extraHeaders. The first step that
 * fails ends the delivery with its own result code, and messages already accepted by the server
 * stay sent.
 */
#include "groups/mail/smtpclient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "engine/errortext.h"
#include "groups/mail/mimemessage.h"
#include "groups/mail/smtptext.h"
#include "platform/uniquefd.h"

namespace {

// Also false for the 1 that ReadReply returns when no reply came, and for the 0 of a line without
// a number.
bool Is2xx(int code) { return code >= 200 && code <= 299; }

// A value that goes into a protocol line must not end that line early.
bool FitsInLine(const std::string& value) {
  // The length is given because the set contains a NUL, at which a plain C string would end. A CR
  // or LF let through would start a second command on the wire.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The leading decimal number of the reply's first word, and whether a "-" follows it.
int ReplyCode(const std::string& line, bool& continued) {
  std::string word;
  GetToken(line, " ", 0, word);
  int code = 0;
  std::size_t i = 0;
  // The bound on code stops the loop before int can overflow: the largest result is 99999 * 10 + 9
  // = 999999.
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9' && code < 100000; ++i) {
    code = code * 10 + (word[i] - '0');
  }
  // "250-first" gives 250 and true, "250 done" gives 250 and false; a "-" without digits before it
  // does not count.
  continued = i > 0 && i < word.size() && word[i] == '-';
  return code;
}

// The MIME body file, made with mkstemp and removed on every path out.
class CTempName {
 public:
  explicit CTempName(const std::string& directory) {
    std::string dir = directory;
    if (dir.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      dir = tmp && *tmp ? tmp : "/tmp";
    }
    // mkstemp writes the final name over the six X characters, so it needs a writable buffer that
    // ends with a NUL.
    std::vector<char> name(dir.begin(), dir.end());
    const std::string tail = "/MIMEXXXXXX";
    name.insert(name.end(), tail.begin(), tail.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    // The path stays empty, which SendMail reports as SMTP_NO_TEMP_NAME and which keeps the
    // destructor from removing anything.
    if (fd < 0) return;
    ::close(fd);
    m_path = name.data();
  }
  ~CTempName() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  // A copy would remove the file while the other object still uses its path.
  CTempName(const CTempName&) = delete;
  CTempName& operator=(const CTempName&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

constexpr std::size_t kTextPiece = 32 * 1024;  // text filtered and sent at a time
constexpr std::size_t kFilePiece = 256 * 1024;  // body file bytes sent at a time

}  // namespace

void CSmtpClient::AddHeaderLine(const std::string& text) {
  // SendMessageData appends CR LF to each line; a line end kept here would make an empty line and
  // so end the header early.
  m_extraHeaders.push_back(StripLineEnd(text));
}

bool CSmtpClient::SendLine(const std::string& line) { return SendLine(line.data(), line.size()); }

bool CSmtpClient::SendLine(const char* data, std::size_t length) {
  if (SendAll(data, length)) return true;
  m_observer.SmtpLog(1, "Error sending data to server\r\n");
  return false;
}

int CSmtpClient::ReadReply() {
  std::string line;
  for (;;) {
    if (!ReadLine(line, m_replyWaitMs)) {
      m_observer.SmtpLog(1, "Error receiving data from server\r\n");
      // A cancel or a close by the peer is not a timeout, so neither is logged as a missing
      // answer.
      if (!Cancelled() && !PeerClosed()) LogNoAnswer();
      // 1 is neither 2xx nor 354, so every step that checks its reply fails on it.
      return 1;
    }
    m_observer.SmtpLog(m_heloPending ? 2 : 6, line + "\r\n");
    bool continued = false;
    int code = ReplyCode(line, continued);
    // Reads on after a line marked with "-" and also while more input is pending, so that leftover
    // lines are not taken for the reply to the next command. Only the code of the last line
    // counts.
    if (continued || HasPendingData()) continue;
    return code;
  }
}

void CSmtpClient::LogNoAnswer() {
  if (m_netTimeoutSeconds <= 0) return;
  m_observer.SmtpLog(1, StringFormat("No answer from %s:%d within %d seconds\r\n", m_host.c_str(),
                                     static_cast<int>(m_port), m_netTimeoutSeconds));
}

int CSmtpClient::Connect(const std::string& server, const std::string& domain) {
  Disconnect();
  in_addr address{};
  // Set before anything can fail, since LogNoAnswer names this host.
  m_host = HostOf(server);
  if (!ResolveHost(server, address)) return kNotResolved;
  int error = 0;
  if (Open(address, m_port, m_connectWaitMs, error) != kOpened) {
    if (error == ETIMEDOUT) LogNoAnswer();
    return kNoConnection;
  }
  ReadReply();  // the greeting; a refusal shows at HELO
  m_observer.SmtpLog(3, StringFormat("HELO %s\r\n", domain.c_str()));
  // A domain that would break the line is reported as a refused HELO without being sent. This
  // return does not close the socket; that is left to Disconnect or the next Connect.
  if (!FitsInLine(domain) || !SendLine("HELO " + domain + "\r\n")) return kHeloRefused;
  m_heloPending = true;
  int code = ReadReply();
  m_heloPending = false;
  return Is2xx(code) ? kConnected : kHeloRefused;
}

void CSmtpClient::Disconnect() {
  if (!IsOpen()) return;
  m_observer.SmtpLog(3, "QUIT\r\n");
  // Uses SendAll directly, so a failure to say goodbye is not logged as a send error.
  SendAll("Quit\r\n");
  Close();
}

CSmtpClient::EEntry CSmtpClient::EntryAt(const std::string& list, std::size_t index,
                                         std::string& entry) {
  if (!GetToken(list, ",", index, entry)) return EEntry::kNone;
  return entry.size() > MAX_RECIPIENT_ENTRY ? EEntry::kTooLong : EEntry::kFound;
}

int CSmtpClient::SendMail(const SMailMessage& message, CMimeMessage& composer) {
  CTempName body(m_tempDir);
  if (body.Path().empty()) return SMTP_NO_TEMP_NAME;
  // Drops the lines of the previous message, and with them any that a caller added before
  // SendMail.
  ClearHeaderLines();
  // The callback lets a cancel stop the build too; a stopped build ends in SMTP_FILE_FAILED below,
  // like other build failures.
  int built = composer.Build(body.Path(), [this]() { return Cancelled(); });
  if (built == CMimeMessage::kOk) {
    for (std::size_t i = 0; i < composer.GetHeaderLineCount(); ++i) {
      AddHeaderLine(composer.GetHeaderLine(i));
    }
    return SendToLists(message, body.Path());
  }
  if (built == CMimeMessage::kNoParts) return SendSimple(message);
  return SMTP_FILE_FAILED;
}

int CSmtpClient::SendToLists(const SMailMessage& message, const std::string& bodyFile) {
  std::string entry;
  int result = SMTP_BAD_ADDRESS;  // a message for nobody is not delivered
  bool sentBefore = false;
  const std::pair<const char*, const std::string*> phases[] = {
      {"MAIL Sending To:\r\n", &message.to},
      {"MAIL Sending CC:\r\n", &message.cc},
      {"MAIL Sending BCC:\r\n", &message.bcc}};
  for (const auto& [line, list] : phases) {
    // Looks at the first entry only, to learn whether the list has anyone in it; SendToList relies
    // on this and expects at least one entry.
    const bool hasEntry = EntryAt(*list, 0, entry) != EEntry::kNone;
    // The pause between transactions of two lists; none before the first, none for nothing.
    if (sentBefore && hasEntry && !Pause(m_pauseMs)) return SMTP_SEND_FAILED;
    m_observer.SmtpLog(6, line);
    if (!hasEntry) continue;
    result = SendToList(*list, message, bodyFile);
    if (result != SMTP_OK) return result;
    sentBefore = true;
  }
  return result;
}

int CSmtpClient::SendToList(const std::string& list, const SMailMessage& message,
                            const std::string& bodyFile) {
  if (!IsConnected()) return SMTP_NOT_CONNECTED;
  struct stat info {};
  if (::stat(bodyFile.c_str(), &info) != 0) return SMTP_FILE_FAILED;
  // The sizes are taken before dots are doubled and leave out the header, so progress counts
  // content and not bytes on the wire.
  const std::uint64_t total = message.text.size() + static_cast<std::uint64_t>(info.st_size);
  // A limit of zero or less becomes 1; a negative value cast directly would turn into a huge one.
  // With a limit of 40, 90 recipients go out in passes of 40, 40 and 10.
  const std::size_t perPass =
      m_maxRecipientsPerSession > 0 ? static_cast<std::size_t>(m_maxRecipientsPerSession) : 1;

  // Counts entries over the whole list and is not reset between passes, so each pass continues
  // where the last one stopped.
  std::size_t next = 0;
  std::string entry;
  std::string address;
  for (;;) {
    m_observer.SmtpLog(6, StringFormat("MAIL from:<%s>\r\n", message.from.c_str()));
    m_observer.SmtpStatus(StringFormat("Sending mail from:%s", message.from.c_str()));
    if (!FitsInLine(message.from)) return SMTP_MAIL_FAILED;
    if (!SendLine("MAIL from:<" + message.from + ">\r\n")) return SMTP_SEND_FAILED;
    if (!Is2xx(ReadReply())) return SMTP_MAIL_FAILED;

    std::size_t inPass = 0;
    EEntry found = EntryAt(list, next, entry);
    do {
      if (found == EEntry::kTooLong || !ExtractAddress(entry, address) || !FitsInLine(address)) {
        return SMTP_BAD_ADDRESS;
      }
      m_observer.SmtpLog(6, StringFormat("RCPT to:<%s>\r\n", address.c_str()));
      m_observer.SmtpStatus(
          StringFormat("Sending mail to: %s (%d)", address.c_str(), static_cast<int>(next + 1)));
      // A left-out address still advances next and inPass, so it takes up a place in the pass
      // although the server never hears of it.
      if (AddressInDomain(address, m_excludedDomain)) {
        m_observer.SmtpLog(4, StringFormat("RCPT to:<%s> left out: %s is the excluded domain\r\n",
                                           address.c_str(), m_excludedDomain.c_str()));
      } else {
        if (!SendLine("RCPT to:<" + address + ">\r\n")) return SMTP_SEND_FAILED;
        if (!Is2xx(ReadReply())) return SMTP_RCPT_FAILED;
      }
      ++next;
      ++inPass;
      // Reading one entry ahead tells whether this pass is the last. With exactly 40 entries and a
      // limit of 40, index 40 finds nothing and no empty second pass begins.
      found = EntryAt(list, next, entry);
    } while (inPass < perPass && found != EEntry::kNone);
    const bool last = found == EEntry::kNone;

    if (!SendLine("DATA\r\n")) return SMTP_SEND_FAILED;
    // Only 354 invites the message data; even a 250 is a failure here.
    if (ReadReply() != 354) return SMTP_DATA_FAILED;
    // The header shows the To list in the Cc and Bcc phases as well, so a Bcc recipient is not
    // named in it.
    int sent = SendMessageData(message.to, message, &bodyFile, total);
    if (sent != SMTP_OK) return sent;
    // The leading CR LF puts the dot on a line of its own even when the content does not end with
    // a line break.
    if (!SendLine("\r\n.\r\n")) return SMTP_SEND_FAILED;
    if (!Is2xx(ReadReply())) return SMTP_END_FAILED;
    // The answer is ignored because the server has already accepted the message and a stop would
    // come too late.
    m_observer.OnSendProgress(total, total);
    if (last) return SMTP_OK;
  }
}

int CSmtpClient::SendSimple(const SMailMessage& message) {
  int result = SMTP_BAD_ADDRESS;  // a message for nobody is not delivered
  std::string entry;
  const std::string* const lists[] = {&message.to, &message.cc, &message.bcc};
  bool sentBefore = false;
  for (int phase = 0; phase < 3; ++phase) {
    const bool hasEntry = EntryAt(*lists[phase], 0, entry) != EEntry::kNone;
    if (sentBefore && hasEntry && !Pause(m_pauseMs)) return SMTP_SEND_FAILED;
    for (std::size_t i = 0;; ++i) {
      EEntry found = EntryAt(*lists[phase], i, entry);
      if (found == EEntry::kNone) break;
      if (found == EEntry::kTooLong) return SMTP_BAD_ADDRESS;
      // A To recipient's copy names that recipient alone; the others name the To list.
      result = SendToOne(entry, phase == 0 ? entry : message.to, message);
      if (result != SMTP_OK) return result;
      sentBefore = true;
    }
  }
  return result;
}

int CSmtpClient::SendToOne(const std::string& entry, const std::string& headerTo,
                           const SMailMessage& message) {
  // Checked again for each recipient, since the connection may have been lost after the previous
  // one.
  if (!IsConnected()) return SMTP_NOT_CONNECTED;
  const std::uint64_t total = message.text.size();
  std::string address;
  // Tested before MAIL is sent, so a bad entry does not leave a transaction open.
  if (!ExtractAddress(entry, address) || !FitsInLine(address)) return SMTP_BAD_ADDRESS;
  m_observer.SmtpLog(6, StringFormat("MAIL from:<%s>\r\n", message.from.c_str()));
  if (!FitsInLine(message.from)) return SMTP_MAIL_FAILED;
  if (!SendLine("MAIL from:<" + message.from + ">\r\n")) return SMTP_SEND_FAILED;
  if (!Is2xx(ReadReply())) return SMTP_MAIL_FAILED;
  m_observer.SmtpLog(6, StringFormat("RCPT to:<%s>\r\n", address.c_str()));
  if (!SendLine("RCPT to:<" + address + ">\r\n")) return SMTP_SEND_FAILED;
  if (!Is2xx(ReadReply())) return SMTP_RCPT_FAILED;
  if (!SendLine("DATA\r\n")) return SMTP_SEND_FAILED;
  if (ReadReply() != 354) return SMTP_DATA_FAILED;
  int sent = SendMessageData(headerTo, message, nullptr, total);
  if (sent != SMTP_OK) return sent;
  if (!SendLine("\r\n.\r\n")) return SMTP_SEND_FAILED;
  if (!Is2xx(ReadReply())) return SMTP_END_FAILED;
  m_observer.OnSendProgress(total, total);
  return SMTP_OK;
}

int CSmtpClient::SendMessageData(const std::string& headerTo, const SMailMessage& message,
                                 const std::string* bodyFile, std::uint64_t total) {
  std::string header;
  header += "From: " + message.from + "\r\n";
  header += "To: " + headerTo + "\r\n";
  header += "Subject: " + message.subject + "\r\n";
  header += "Date: " + FormatDate(std::time(nullptr)) + "\r\n";
  std::string entry;
  // Writes one header line for each Cc entry. The Bcc list is deliberately absent from the header,
  // as every recipient can read it.
  for (std::size_t i = 0; GetToken(message.cc, ",", i, entry); ++i) {
    header += "cc: " + entry + "\r\n";
  }
  for (const std::string& line : m_extraHeaders) header += line + "\r\n";
  header += "\r\n";
  if (!SendLine(header)) return SMTP_SEND_FAILED;
  if (bodyFile) {
    m_observer.SmtpStatus("Sending message");
    m_observer.SmtpLog(6, "Sending message DATA\r\n");
  }

  // One filter serves all pieces, because whether a dot opens a line can depend on the end of the
  // piece before.
  CDataFilter filter;
  std::string piece;
  const std::string& text = message.text;
  for (std::size_t at = 0; at < text.size(); at += kTextPiece) {
    piece.clear();
    filter.Filter(std::string_view(text).substr(at, kTextPiece), piece);
    if (!SendLine(piece)) return SMTP_SEND_FAILED;
    // The last piece is usually short, so the count is capped: a text of 40000 bytes reports 32768
    // and then 40000.
    if (!m_observer.OnSendProgress(std::min<std::uint64_t>(at + kTextPiece, text.size()), total)) {
      return SMTP_ABORTED;
    }
  }
  // An empty text skips the loop, so the observer gets its chance to stop the message here.
  if (text.empty() && !m_observer.OnSendProgress(0, total)) return SMTP_ABORTED;
  if (!bodyFile) return SMTP_OK;

  if (!SendLine("\r\n\r\n")) return SMTP_SEND_FAILED;
  CUniqueFd file(::open(bodyFile->c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return SMTP_FILE_FAILED;
  // The file bytes are sent without the dot filter. That holds as long as no line in the file
  // starts with a dot; base64 has no dot in its alphabet and boundary lines start with "--".
  std::vector<char> buffer(kFilePiece);
  // Starts after the text, so that progress runs on over both portions up to total.
  std::uint64_t done = text.size();
  int result = SMTP_OK;
  for (;;) {
    ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
    // A signal interrupted the read before it got any data, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = SMTP_FILE_FAILED;
      break;
    }
    if (n == 0) break;
    if (!SendLine(buffer.data(), static_cast<std::size_t>(n))) {
      result = SMTP_SEND_FAILED;
      break;
    }
    done += static_cast<std::uint64_t>(n);
    if (!m_observer.OnSendProgress(done, total)) {
      result = SMTP_ABORTED;
      break;
    }
  }
  return result;
}
