#include "groups/ftp/ftpcontrol.h"

#include <string_view>

#include "engine/errortext.h"
#include "engine/limits.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpnames.h"
#include "platform/linetext.h"
#include "platform/socketerror.h"
#include "platform/linechannel.h"
#include "platform/tlsstream.h"

CFtpControl::CFtpControl(const SFtpLinks& links, IFtpControlOwner& owner)
    : m_links(links), m_owner(owner) {}

CFtpControl::~CFtpControl() {
  if (m_links.engine) m_replyLog.Flush(*m_links.engine);  // a last reply without its line end
  m_lines.reset();  // it borrows the stream
  m_stream.reset();
}

int CFtpControl::Open(const SStreamRequest& request) {
  m_lines.reset();
  m_stream.reset();
  m_lastUnawaited.clear();
  m_peer = SPeerName{request.host, request.port, false};
  SStreamError error;
  m_stream = m_links.Opener().Connect(request, this, error);
  if (!m_stream) return m_links.NetError(error);
  return 1;
}

int CFtpControl::ReceiveBufferSize(int& size) const {
  return m_stream ? m_stream->ReceiveBufferSize(size) : kSocketNotOpen;
}

int CFtpControl::Connect(std::size_t readSize) {
  auto lines = std::make_unique<CLineChannel>(*m_stream);
  if (!lines->SetReadSize(readSize)) {
    m_links.errorText->Set("Unable to allocate memory");
    return 0;
  }
  m_lines = std::move(lines);
  m_replies.Reset();
  m_awaitingReply = true;  // the greeting
  return 1;
}

bool CFtpControl::IsOpen() const { return m_lines && m_stream->IsOpen(); }

int CFtpControl::PeerAddress(SNetAddress& address) const {
  return m_stream ? m_stream->PeerAddress(address) : kSocketNotOpen;
}

int CFtpControl::LocalAddress(SNetAddress& address) const {
  return m_stream ? m_stream->LocalAddress(address) : kSocketNotOpen;
}

int CFtpControl::Send(const std::string& line, const char* logText) {
  std::string_view body(line);
  if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
  if (HoldsLineBreakOrNul(body)) {
    m_links.errorText->Set("The argument holds CR, LF or NUL and is not sent to the server");
    return 0;
  }
  if (line.size() > MAX_LINE) {
    m_links.errorText->Format("Protocol line longer than %zu characters", MAX_LINE);
    return 0;
  }
  DrainStaleReplies();
  // What a short write leaves waits in the channel's queue for the next Writable notice.
  if (!IsOpen() || m_lines->Send(line)) {
    m_links.errorText->Set("Unable to send request to server");
    return 0;
  }
  m_links.engine->WriteLog(logText ? std::string_view(logText) : std::string_view(line), 3);
  m_awaitingReply = true;
  m_lastUnawaited.clear();
  return 1;
}

int CFtpControl::StartTls(const SStreamRequest& request) {
  if (!IsOpen()) {
    m_links.errorText->Set("Unable to send request to server");
    return 0;
  }
  SStreamError error = m_links.Opener().Upgrade(m_stream, request, this, m_lines.get());
  if (error) {
    if (error.code == kTlsFailure) return m_links.StreamError(error);
    m_links.errorText->Format("TLS with %s cannot begin: %s", m_links.hostName.c_str(),
                              error.text.empty() ? CScriptEngine::SocketErrorText(error.code)
                                                 : error.text.c_str());
    return 0;
  }
  m_securing = true;
  return 1;
}

void CFtpControl::Close() {
  m_securing = false;
  if (m_links.engine) m_replyLog.Flush(*m_links.engine);
  if (m_stream) m_stream->Close();
  if (m_lines) m_lines->Reset();
  m_replies.Reset();
}

void CFtpControl::ForgetDueReplies() {
  m_replies.Reset();
  m_skipReplies = 0;
  m_skipPrelims = -1;
  m_awaitingReply = false;
}

void CFtpControl::Abandon(bool transfer, bool preliminarySeen) {
  if (m_awaitingReply && m_stream && m_stream->IsOpen()) {
    // pure-ftpd ends a download cut short by us with a second 150 line, never a 2xx or 4xx:
    // for a transfer, a 1xx after its preliminary one is its last reply.
    if (m_skipReplies++ == 0) m_skipPrelims = !transfer ? -1 : preliminarySeen ? 0 : 1;
  }
  m_awaitingReply = false;
}

void CFtpControl::OnConnected(IStream&) {
  m_owner.RunNotice([this] {
    if (m_securing) {
      m_securing = false;
      m_links.engine->WriteLog("Control connection secured with TLS\r\n", 6);
      return m_owner.OnControlSecured();
    }
    m_links.engine->WriteLog("Control socket connected\r\n", 6);
    return 1;
  });
}

int CFtpControl::Readable() {
  if (!m_lines) return 1;
  SStreamError error;
  long received = m_lines->Receive(error);
  if (received < 0) {
    if (error.WouldBlock() || error.code == kTlsNoCloseNotify) return 1;  // Closed follows
    m_links.errorText->Format("Socket Error ReadControlData() %d, %s",
                              CScriptEngine::SocketLogNumber(error.code),
                              CScriptEngine::SocketErrorText(error.code));
    return 0;
  }
  if (received == 0) return 1;  // the close notice follows
  if (!TakeReplies()) return EndlessReply();
  return 1;
}

// Lines a short write left behind go out now.
int CFtpControl::Writable() {
  if (!m_lines || !m_lines->Flush()) return 1;
  m_links.errorText->Set("Unable to send request to server");
  return 0;
}

int CFtpControl::Closed(const SStreamError& reported) {
  // Replies say where the session stands: a server that skips close_notify closes as cleanly.
  const SStreamError error = reported.code == kTlsNoCloseNotify ? SStreamError() : reported;
  if (error.code == kTlsFailure || m_securing) {
    // The session that was to carry the login never came: the login stays unsent.
    const bool securing = m_securing;
    Close();
    if (error.code == kTlsFailure || !securing) return m_links.StreamError(error);
    m_links.errorText->Format("The server %s closed the control connection during the TLS "
                              "handshake", m_links.hostName.c_str());
    return 0;
  }
  if (error) {
    if (m_awaitingReply) return m_links.StreamError(error, m_peer);
    // Nothing was due: the group learns its connection is gone and its next command says so.
    Close();
    return m_owner.OnServerClosed(false, true);
  }
  m_links.engine->WriteLog("Control socket closed\r\n", 6);
  // What the server sent before it closed still counts: its last reply may end the step.
  while (m_lines) {
    SStreamError readError;
    if (m_lines->Receive(readError) <= 0) break;
    if (!TakeReplies()) return EndlessReply();
  }
  Close();
  bool awaited = m_awaitingReply;
  m_awaitingReply = false;
  return m_owner.OnServerClosed(awaited, false);
}

// Replies that arrived while no ftp command was current may never have been delivered; reading
// them now keeps the connection's notifications flowing and keeps them from answering the line
// about to be sent.
void CFtpControl::DrainStaleReplies() {
  if (!IsOpen()) return;
  for (;;) {
    SStreamError error;
    long received = m_lines->Receive(error);
    if (received < 0 && error.WouldBlock()) return;
    if (received <= 0) {  // closed or broken: the next send reports it
      m_replyLog.Flush(*m_links.engine);
      m_links.engine->WriteLog("Control connection closed by the server\r\n", 4);
      Close();
      return;
    }
    if (!TakeReplies()) {
      m_links.engine->WriteLog("Control connection closed: a reply without end\r\n", 4);
      Close();
      return;
    }
  }
}

// The lines of one read go to the log; the replies they completed are acted on.
bool CFtpControl::TakeReplies() {
  m_replyLog.Add(*m_links.engine, m_lines->Received());
  m_replies.CountBytes(m_lines->Received().size());
  int code = m_replies.JudgeLines(m_lines->Lines());
  if (m_replies.Endless()) return false;
  if (code) ActOnReplies(code);
  return true;
}

// A server streaming a reply that never ends would fill memory and the log: the step fails and
// the connection, which can no longer be read reply by reply, is closed.
int CFtpControl::EndlessReply() {
  m_links.errorText->Format(
      "The server's reply passed %zu lines or %zu bytes without its last line",
      CReplyScanner::kMaxReplyLines, CReplyScanner::kMaxReplyBytes);
  Close();
  return 0;
}

void CFtpControl::ActOnReplies(int lastCode) {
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
    m_links.engine->LogFormat(6, false, "Reply %d to an abandoned command dropped\r\n",
                              lines[first].code);
  }
  if (first == lines.size()) return;
  if (!m_awaitingReply) {
    m_lastUnawaited = StringFormat("%d%s", lines.back().code, lines.back().text.c_str());
    m_links.engine->LogFormat(6, false, "Reply %d not awaited, ignored\r\n", lastCode);
    return;
  }
  m_owner.OnReplies(std::span<const SReplyLine>(lines).subspan(first), lastCode);
}
