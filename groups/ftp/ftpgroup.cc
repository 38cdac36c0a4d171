// The group's side of the connections: connecting after the host lookup, running the notices of
// its connections as its own whichever group is current, and turning each final reply into the
// next step.
#include <arpa/inet.h>

#include <new>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpextended.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/ftp/ftpnames.h"
#include "engine/limits.h"
#include "engine/logtag.h"
#include "platform/blocksize.h"
#include "groups/net/tlsoptions.h"
#include "platform/socketerror.h"

void CFtpGroup::OnLookupDone(int error) {
  RunNotice([this, error] { return ConnectToServer(error); });
}

int CFtpGroup::ConnectToServer(int error) {
  if (error) {
    CHostLookup::WriteError(*m_errorText, error);
    return 0;
  }
  SStreamRequest request;
  request.host = m_hostName;
  request.port = static_cast<std::uint16_t>(ControlPort());
  request.addresses = m_lookup.Addresses();
  if (m_tlsMode == kTlsImplicit) {
    request.tls = TlsSettings();
    request.sessions = &m_sessions;
    if (m_tls.insecure)
      m_engine->LogFormat(1, false, "%s\r\n", TlsInsecureWarning(m_hostName).c_str());
  }
  m_data.SetTls(TlsSettings(), &m_sessions);
  if (!m_control.Open(request)) return 0;
  m_data.SetHostName(m_hostName);
  if (!m_dataBuffer) {
    int size = 0;
    int sizeError = m_control.ReceiveBufferSize(size);
    if (sizeError) return m_links.NetError("getsockopt", sizeError);
    m_bufferSize = ReportedBufferSize(size);
    m_downloadBlock = DownloadBlockSize(size);
    m_dataBuffer.reset(new (std::nothrow) char[m_downloadBlock]);
    if (!m_dataBuffer) {
      m_errorText->Set("Unable to allocate memory");
      return 0;
    }
  }
  if (!m_control.Connect(m_bufferSize)) return 0;
  WatchSilence();
  return 1;
}

void CFtpGroup::RunNotice(const std::function<int()>& work) {
  CLogTagScope tag(GROUP_FTP);
  NoteActivity();
  const bool idle = !m_done.Pending();
  CErrorText* shared = m_errorText;
  CErrorText idleText;
  if (idle) m_errorText = m_links.errorText = &idleText;
  int result = work();
  if (idle) m_errorText = m_links.errorText = shared;
  m_lastNotice = result ? 1 : 0;
  if (result) return;
  AbandonTransfer();
  if (!idle) {
    m_done.Fail();  // the text is written
    return;
  }
  // Another group's command is at work: it must not fail for this; the next ftp command does.
  if (idleText.Text().empty()) return;
  m_serverEnd = idleText.Text();
  m_engine->LogFormat(4, false, "%s\r\n", m_serverEnd.c_str());
}

int CFtpGroup::NotConnected() {
  m_errorText->Set(m_serverEnd.empty() ? std::string("Unable to send request to server")
                                       : m_serverEnd);
  return 0;
}

int CFtpGroup::SendCommand(const std::string& line, const char* logText) {
  if (!m_control.IsOpen() && !m_serverEnd.empty()) return NotConnected();
  if (!m_control.Send(line, m_state == FS_PASS ? "PASS xxxxxxxx\r\n" : logText)) return 0;
  WatchSilence();
  return 1;
}

bool CFtpGroup::ServerAddress(SNetAddress& address) const {
  return m_control.PeerAddress(address) == 0;
}

void CFtpGroup::OnReplies(std::span<const SReplyLine> lines, int lastCode) {
  for (const SReplyLine& line : lines) ReadReplyGroups(line);
  if (m_state == FS_QUOTE && lastCode == 213 && !m_sizeAskedName.empty() && !lines.empty())
    m_sizeAsked = ParseSizeReply(lines.back().text);
  m_lastReply = lines.empty() ? std::string() : lines.back().text;
  m_engine->LogFormat(6, false, "Control code %d\r\n", lastCode);
  int step = HandleReply(lastCode);
  if (step) Complete(step);
}

int CFtpGroup::OnServerClosed(bool awaited, bool reset) {
  if (!awaited) {
    if (!m_done.Pending() && m_state != FS_QUIT) NoteServerEnd(reset);
    return TransferOrphaned();
  }
  if (m_state == FS_QUIT) return Finished();
  m_errorText->Set("The server closed the control connection while a reply was awaited");
  return 0;
}

// The server ended the connection while no ftp command was at work: said at once, under the
// group's own tag, and the next command that needs the server fails with it.
void CFtpGroup::NoteServerEnd(bool reset) {
  const std::string& reply = m_control.LastUnawaited();
  if (reset) {
    m_engine->WriteLog("Control connection reset by the server\r\n", 4);
    m_serverEnd = "The server reset the control connection";
    return;
  }
  std::string cause = reply.empty() ? std::string() : ": " + reply;
  m_engine->LogFormat(4, false, "Control connection closed by the server%s\r\n", cause.c_str());
  m_serverEnd = "The server closed the control connection" + cause;
}

// The final reply came, the data did not, and now no server is left to send it: unless a data
// connection is there to finish, the transfer can only wait for ever.
int CFtpGroup::TransferOrphaned() {
  if (!m_transferActive || m_dataDone) return 1;
  // A connection the server made before it closed may still wait to be accepted.
  m_data.AcceptWaiting();
  if (m_data.IsOpen()) return 1;
  m_errorText->Set("The server closed the control connection while the transfer waited for "
                   "its data");
  return 0;
}

void CFtpGroup::ReadReplyGroups(const SReplyLine& line) {
  const bool passive = m_state == FS_PASV && line.code >= 200 && line.code < 400;
  for (const std::string& group : line.groups) {
    if (passive && !m_data.Ready()) {
      std::uint8_t named[4];
      std::uint16_t port = 0;
      if (ParsePassiveAddress(group, named, port)) m_data.TakePassivePort(named, port);
    } else if (m_state == FS_RETR && m_announcedSize < 0) {
      std::uint64_t size = 0;
      if (ParseTransferSize(group, size) && size <= INT64_MAX) {
        m_totalBytes = size;
        m_announcedSize = static_cast<std::int64_t>(size);
      }
    }
  }
  std::uint16_t port = 0;
  if (passive && m_extendedSent) {
    if (!m_data.Ready() && FindExtendedPassivePort(line.text, port)) m_data.TakeExtendedPort(port);
    return;
  }
  // Servers also send the six numbers without parentheses; clients are to scan for them.
  std::uint8_t named[4];
  if (passive && !m_data.Ready() && FindPassiveAddress(line.text, named, port))
    m_data.TakePassivePort(named, port);
}

int CFtpGroup::HandleReply(int code) {
  if (m_state == FS_AUTH && code >= 200 && code <= 600) return AfterAuthReply(code);
  if (int step = FallBackFromExtended(code); step >= 0) return step;
  if (code >= 400 && code <= 600) {
    m_control.ReplyTaken();
    if (m_state == FS_RETR && m_getCannotFail) {
      m_engine->RecordTransfer(std::string(), m_doneBytes, false,
                               StringFormat("Last response from server reported an error: %d", code));
    }
    if (m_state == FS_RETR && m_getCannotFail && !m_download.IsOpen() && m_doneBytes == 0) {
      // The file is skipped; the prepared data channel serves the next transfer.
      m_transferActive = false;
      m_replyDone = m_dataDone = 0;
      m_totalBytes = 0;
      m_engine->ResetTransferDisplay();
      m_data.SetReady(true);
      return STEP_NEXT;
    }
    if (m_state == FS_RETR && m_getCannotFail) {
      // Only this file is given up: the batch goes on as it was, moves and counter included.
      int deleteSource = m_deleteSource, fileCount = m_fileCount, fileIndex = m_fileIndex;
      AbandonTransfer();
      m_deleteSource = deleteSource;
      m_fileCount = fileCount;
      m_fileIndex = fileIndex;
      return STEP_NEXT;
    }
    AbandonTransfer();
    m_errorText->Format("Last response from server reported an error: %d", code);
    return STEP_ERROR;
  }
  if (code < 100 || code > 600) return 0;
  bool positive = code >= 200;
  switch (m_state) {
    case FS_RETR:
    case FS_STOR:
    case FS_LIST:
    case FS_NLST:
      OnTransferReply(code);
      return 0;
    case FS_QUIT:
      if (!positive) return 0;
      m_control.ReplyTaken();
      m_control.Close();
      return STEP_NEXT;
    case FS_PORT:
      if (!positive) return 0;
      m_control.ReplyTaken();
      if (!m_passive) m_data.SetReady(true);
      return STEP_REPEAT;
    case FS_PASV:
      if (!positive) return 0;
      m_control.ReplyTaken();
      return HandlePassiveReply();
    case FS_CONNECT:
      if (!positive) return 0;
      m_control.ReplyTaken();
      return m_tlsMode == kTlsNone ? STEP_NEXT : AfterGreeting();
    case FS_PBSZ:
      if (!positive) return 0;
      m_control.ReplyTaken();
      m_state = FS_PROT;
      return SendCommand("PROT P\r\n") ? 0 : STEP_ERROR;
    default:
      if (!positive) return 0;
      m_control.ReplyTaken();
      if (m_state == FS_TYPE && m_typeThenRepeat) {
        m_typeThenRepeat = false;
        return STEP_REPEAT;  // the transfer that asked for the type runs now
      }
      return STEP_NEXT;
  }
}

int CFtpGroup::HandlePassiveReply() {
  if (m_data.Ready()) return STEP_REPEAT;
  // Asking again would get the same answer for ever.
  m_errorText->Set(m_extendedSent ? "The reply to EPSV holds no port"
                                  : "The reply to PASV holds no address of six numbers");
  AbandonTransfer();
  return STEP_ERROR;
}
