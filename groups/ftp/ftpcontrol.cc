// The control connection: connecting after the host lookup, routing socket events, sending
// protocol lines, reading replies and turning each final reply into the next step.
#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpgroup.h"
#include "groups/ftp/ftpnames.h"
#include "platform/errors.h"
#include "platform/socket.h"

int CFtpGroup::NetError(const char* call, int code) {
  m_errorText->Format("Network error %s() %d, %s", call, code, CScriptEngine::SocketErrorText(code));
  return 0;
}

int CFtpGroup::OnHostLookup(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (!m_lookup.Complete(wParam)) {
    m_errorText->Set("Unable to complete host lookup");
    return 0;
  }
  m_controlSocket->Close();
  int error = m_controlSocket->Create();
  if (error) return NetError("socket", error);
  error = m_controlSocket->AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  if (error) return NetError("WSAAsyncSelect", error);
  if (!m_controlBuffer || !m_dataBuffer) {
    int size = 0;
    error = m_controlSocket->GetReceiveBufferSize(size);
    if (error) return NetError("getsockopt", error);
    m_bufferSize = size > 0 ? static_cast<std::size_t>(size) : 65536;
    m_controlBuffer.reset(new (std::nothrow) char[m_bufferSize]);
    m_dataBuffer.reset(new (std::nothrow) char[m_bufferSize]);
    if (!m_controlBuffer || !m_dataBuffer) {
      m_controlBuffer.reset();
      m_dataBuffer.reset();
      m_errorText->Set("Unable to allocate memory");
      return 0;
    }
  }
  sockaddr_in to = m_lookup.m_serverAddress;
  to.sin_port = htons(m_remotePort);
  error = m_controlSocket->Connect(to);
  if (error && error != WSAEWOULDBLOCK) return NetError("connect", error);
  m_replies.Reset();
  m_awaitingReply = true;  // the greeting
  WatchSilence();
  return 1;
}

int CFtpGroup::OnAsync(WPARAM wParam, LPARAM lParam) {
  int result;
  const bool ours = (m_controlSocket->IsOpen() && wParam == m_controlSocket->Handle()) ||
                    (m_listenSocket->IsOpen() && wParam == m_listenSocket->Handle()) ||
                    (m_dataSocket->IsOpen() && wParam == m_dataSocket->Handle());
  if (ours) NoteActivity();
  if (m_controlSocket->IsOpen() && wParam == m_controlSocket->Handle()) {
    result = OnControlEvent(lParam);
  } else if (m_listenSocket->IsOpen() && wParam == m_listenSocket->Handle()) {
    result = OnAccept(lParam);
  } else if (m_dataSocket->IsOpen() && wParam == m_dataSocket->Handle()) {
    result = OnDataEvent(lParam);
  } else {
    // Queued before its socket was closed; the transfer it belonged to has ended.
    if (m_engine->m_debug) m_engine->WriteLog("Event of a closed socket dropped\r\n", 6);
    return 1;
  }
  if (!result) AbandonTransfer();
  return result;
}

int CFtpGroup::OnControlEvent(LPARAM lParam) {
  switch (LOWORD(lParam)) {
    case FD_READ:
      return OnControlRead();
    case FD_WRITE:
      return 1;
    case FD_CONNECT:
      m_engine->WriteLog("Control socket connected\r\n", 6);
      return 1;
    case FD_CLOSE:
      m_engine->WriteLog("Control socket closed\r\n", 6);
      return OnControlClosed();
    default:
      m_errorText->Set("Unknown socket");
      return 0;
  }
}

int CFtpGroup::SendCommand(const std::string& line, const char* logText) {
  std::string_view body(line);
  if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
  if (HoldsLineBreak(body)) {
    m_errorText->Set("The argument holds CR, LF or NUL and is not sent to the server");
    return 0;
  }
  if (line.size() > MAX_LINE) {
    m_errorText->Format("Protocol line longer than %zu characters", MAX_LINE);
    return 0;
  }
  DrainStaleReplies();
  int error = 0;
  long sent = m_controlSocket->IsOpen() ? m_controlSocket->Send(line.data(), line.size(), error) : -1;
  if (sent < 0 || static_cast<std::size_t>(sent) != line.size()) {
    m_errorText->Set("Unable to send request to server");
    return 0;
  }
  if (m_state == FS_PASS)
    m_engine->WriteLog("PASS xxxxxxxx\r\n", 3);
  else
    m_engine->WriteLog(logText ? std::string_view(logText) : std::string_view(line), 3);
  m_awaitingReply = true;
  WatchSilence();
  return 1;
}

// Replies that arrived while no ftp command was current may never have been delivered; reading
// them now keeps the connection's notifications flowing and keeps them from answering the line
// about to be sent.
void CFtpGroup::DrainStaleReplies() {
  if (!m_controlSocket->IsOpen() || !m_controlBuffer) return;
  for (;;) {
    int error = 0;
    long received = m_controlSocket->Recv(m_controlBuffer.get(), m_bufferSize, error);
    if (received < 0 && error == WSAEWOULDBLOCK) return;
    if (received <= 0) {  // closed or broken: the next send reports it
      m_replyLog.Flush(*m_engine);
      m_engine->WriteLog("Control connection closed by the server\r\n", 4);
      CloseControl();
      return;
    }
    m_replyLog.Add(*m_engine,
                   std::string_view(m_controlBuffer.get(), static_cast<std::size_t>(received)));
    int code = m_replies.ExtractReplyCode(m_controlBuffer.get(), received);
    if (m_replies.Endless()) {
      m_engine->WriteLog("Control connection closed: a reply without end\r\n", 4);
      CloseControl();
      return;
    }
    if (code) ActOnReplies(code);
  }
}

int CFtpGroup::OnControlRead() {
  int error = 0;
  long received = m_controlSocket->Recv(m_controlBuffer.get(), m_bufferSize, error);
  if (received < 0) {
    if (error == WSAEWOULDBLOCK) return 1;
    m_errorText->Format("Socket Error ReadControlData() %d, %s", error,
                        CScriptEngine::SocketErrorText(error));
    return 0;
  }
  if (received == 0) return 1;  // the close event follows
  m_replyLog.Add(*m_engine,
                 std::string_view(m_controlBuffer.get(), static_cast<std::size_t>(received)));
  int code = m_replies.ExtractReplyCode(m_controlBuffer.get(), received);
  if (m_replies.Endless()) return EndlessReply();
  if (code) ActOnReplies(code);
  return 1;
}

// A server streaming a reply that never ends would fill memory and the log: the step fails and
// the connection, which can no longer be read reply by reply, is closed.
int CFtpGroup::EndlessReply() {
  m_errorText->Format("The server's reply passed %zu lines or %zu bytes without its last line",
                      CReplyScanner::kMaxReplyLines, CReplyScanner::kMaxReplyBytes);
  CloseControl();
  return 0;
}

int CFtpGroup::OnControlClosed() {
  // What the server sent before it closed still counts: its last reply may end the step.
  for (;;) {
    int error = 0;
    long received = m_controlSocket->Recv(m_controlBuffer.get(), m_bufferSize, error);
    if (received <= 0) break;
    m_replyLog.Add(*m_engine,
                   std::string_view(m_controlBuffer.get(), static_cast<std::size_t>(received)));
    int code = m_replies.ExtractReplyCode(m_controlBuffer.get(), received);
    if (m_replies.Endless()) return EndlessReply();
    if (code) ActOnReplies(code);
  }
  CloseControl();
  if (!m_awaitingReply) return TransferOrphaned();
  m_awaitingReply = false;
  if (m_state == FS_QUIT) return Finished();
  m_errorText->Set("The server closed the control connection while a reply was awaited");
  return 0;
}

// The final reply came, the data did not, and now no server is left to send it: unless a data
// connection is there to finish, the transfer can only wait for ever.
int CFtpGroup::TransferOrphaned() {
  if (!m_transferActive || m_dataDone) return 1;
  // A connection the server made before it closed may still wait to be accepted.
  if (m_listenSocket->IsOpen()) OnAccept(0);
  if (m_dataSocket->IsOpen()) return 1;
  m_errorText->Set("The server closed the control connection while the transfer waited for "
                   "its data");
  return 0;
}

void CFtpGroup::CloseControl() {
  if (m_engine) m_replyLog.Flush(*m_engine);
  m_controlSocket->Close();
  m_replies.Reset();
}

void CFtpGroup::ActOnReplies(int lastCode) {
  const std::vector<SReplyLine>& lines = m_replies.Lines();
  std::size_t first = 0;
  // Replies are ordered: those still due to abandoned commands come before any new one.
  for (; first < lines.size() && m_skipReplies > 0; ++first) {
    if (lines[first].code < 200 && m_skipPrelims != 0) {
      if (m_skipPrelims > 0) --m_skipPrelims;
      continue;
    }
    m_skipPrelims = -1;
    --m_skipReplies;
    m_engine->LogFormat(6, false, "Reply %d to an abandoned command dropped\r\n", lines[first].code);
  }
  if (first == lines.size()) return;
  if (!m_awaitingReply) {
    m_engine->LogFormat(6, false, "Reply %d not awaited, ignored\r\n", lastCode);
    return;
  }
  for (std::size_t i = first; i < lines.size(); ++i) ReadReplyGroups(lines[i]);
  m_engine->LogFormat(6, false, "Control code %d\r\n", lastCode);
  int step = HandleReply(lastCode);
  if (step) m_dialog->PostStep(step);
}

void CFtpGroup::ReadReplyGroups(const SReplyLine& line) {
  const bool passive = m_state == FS_PASV && line.code >= 200 && line.code < 400;
  for (const std::string& group : line.groups) {
    if (passive && !m_dataReady) {
      std::uint8_t named[4];
      std::uint16_t port = 0;
      if (ParsePassiveAddress(group, named, port)) TakePassivePort(named, port);
    } else if (m_state == FS_RETR && m_announcedSize < 0) {
      std::uint64_t size = 0;
      if (ParseTransferSize(group, size) && size <= INT64_MAX) {
        m_totalBytes = size;
        m_announcedSize = static_cast<std::int64_t>(size);
      }
    }
  }
  // Servers also send the six numbers without parentheses; clients are to scan for them.
  std::uint8_t named[4];
  std::uint16_t port = 0;
  if (passive && !m_dataReady && FindPassiveAddress(line.text, named, port))
    TakePassivePort(named, port);
}

void CFtpGroup::TakePassivePort(const std::uint8_t named[4], std::uint16_t port) {
  // Only the port is taken: the data connection goes to the server we are talking to.
  sockaddr_in server{};
  m_controlSocket->GetPeerName(server);
  const auto* actual = reinterpret_cast<const std::uint8_t*>(&server.sin_addr.s_addr);
  if (std::memcmp(named, actual, 4) != 0)
    m_engine->LogFormat(4, false,
                        "PASV reply names %u.%u.%u.%u, connecting to the server at "
                        "%u.%u.%u.%u instead\r\n",
                        named[0], named[1], named[2], named[3], actual[0], actual[1],
                        actual[2], actual[3]);
  m_dataAddress = sockaddr_in{};
  m_dataAddress.sin_family = AF_INET;
  m_dataAddress.sin_addr = server.sin_addr;
  m_dataAddress.sin_port = htons(port);
  m_dataReady = 1;
}

int CFtpGroup::HandleReply(int code) {
  if (code >= 400 && code <= 600) {
    m_awaitingReply = false;
    if (m_state == FS_RETR && m_getCannotFail && !m_download.IsOpen() && m_doneBytes == 0) {
      // The file is skipped; the prepared data channel serves the next transfer.
      m_transferActive = false;
      m_replyDone = m_dataDone = 0;
      m_totalBytes = 0;
      m_engine->ResetTransferDisplay();
      m_dataReady = 1;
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
      m_awaitingReply = false;
      CloseControl();
      return STEP_NEXT;
    case FS_PORT:
      if (!positive) return 0;
      m_awaitingReply = false;
      if (!m_passive) m_dataReady = 1;
      return STEP_REPEAT;
    case FS_PASV:
      if (!positive) return 0;
      m_awaitingReply = false;
      return HandlePassiveReply();
    default:
      if (!positive) return 0;
      m_awaitingReply = false;
      if (m_state == FS_TYPE && m_typeThenRepeat) {
        m_typeThenRepeat = false;
        return STEP_REPEAT;  // the transfer that asked for the type runs now
      }
      return STEP_NEXT;
  }
}

int CFtpGroup::HandlePassiveReply() {
  if (m_dataReady) return STEP_REPEAT;
  // Asking again would get the same answer for ever.
  m_errorText->Set("The reply to PASV holds no address of six numbers");
  AbandonTransfer();
  return STEP_ERROR;
}
