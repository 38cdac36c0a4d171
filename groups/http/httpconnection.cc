// The connection of one transfer: connecting after the host lookup, queueing and sending the
// request, reading the response as its blocks arrive, and the watchdog on a silent server.
#include <arpa/inet.h>

#include <cctype>
#include <new>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/nettimeout.h"
#include "engine/scriptengine.h"
#include "groups/net/streamerrortext.h"
#include "groups/http/httpgroup.h"
#include "groups/http/httpurl.h"
#include "engine/limits.h"
#include "engine/logtag.h"
#include "platform/addressliteral.h"
#include "platform/blocksize.h"
#include "platform/socketerror.h"
#include "platform/looptimer.h"
#include "platform/streamopener.h"
#include "platform/tlsstream.h"

int CHttpGroup::NetError(const char* call, int code) {
  m_errorText->Format("Network error %s() %d, %s", call, CScriptEngine::SocketLogNumber(code),
                      CScriptEngine::SocketErrorText(code));
  return FailTransfer();
}

void CHttpGroup::OnLookupDone(int error) {
  RunNotice([this, error] { return ConnectToServer(error); });
}

int CHttpGroup::ConnectToServer(int error) {
  if (!m_transferActive) return 1;
  if (error) {
    CHostLookup::WriteError(*m_errorText, error);
    return FailTransfer();
  }
  CloseSocket();
  SStreamRequest request;
  request.host = m_peerHost;
  request.port = m_peerPort;
  request.addresses = m_lookup.Addresses();
  if (m_proxyHost.empty()) request.tls = TlsFor(request);
  SStreamError failed;
  m_stream = m_dialog->Opener().Connect(request, this, failed);
  if (!m_stream && failed.code == kTlsFailure) return TlsFailed(failed.text);
  if (!m_stream) {
    m_errorText->Set(StreamCallErrorText(failed));
    return FailTransfer();
  }
  if (!m_recvBuffer) {
    int size = 0;
    int sizeError = m_stream->ReceiveBufferSize(size);
    if (sizeError) return NetError("getsockopt", sizeError);
    m_bufferSize = DownloadBlockSize(size);
    m_recvBuffer.reset(new (std::nothrow) char[m_bufferSize]);
    if (!m_recvBuffer) {
      m_errorText->Set("Memory allocation error");
      return FailTransfer();
    }
  }
  StartWatchdog();
  return 1;
}

void CHttpGroup::RunNotice(const std::function<int()>& work) {
  CLogTagScope tag(GROUP_HTTP);
  const bool idle = !m_done.Pending();
  CErrorText* shared = m_errorText;
  CErrorText idleText;
  if (idle) m_errorText = &idleText;
  int result = work();
  if (idle) m_errorText = shared;
  if (result) return;
  FailTransfer();
  if (!idle) {
    m_done.Fail();  // the text is written
    return;
  }
  // The send line the connect queued is the next http command: it fails with this.
  m_idleFailure = idleText.c_str();
}

int CHttpGroup::Connected() {
  StartWatchdog();
  if (Https() && !m_proxyHost.empty() && m_tunnel != ETunnel::up) {
    if (m_tunnel == ETunnel::none) return SendTunnelRequest();
    m_tunnel = ETunnel::up;  // TLS inside the tunnel is ready
  }
  m_connected = true;
  m_engine->SetStatusText("Connected");
  const std::string& target = RequestTarget();
  const std::string& shown = m_target;
  if (m_linkCount != 0 && !m_linkCounted) {
    // Every harvested get counts, a link without a path too, so the count always runs out.
    m_linkCounted = true;
    ++m_linkIndex;
    m_engine->SetStatusText(
        StringFormat("Retrieving %s (%d/%d)", shown.c_str(), m_linkIndex, m_linkCount));
    if (m_linkIndex >= m_linkCount) m_linkIndex = m_linkCount = 0;
  } else {
    m_engine->SetStatusText("Retrieving " + shown);
  }
  if (!m_retried) m_engine->LogFormat(3, false, "GET %s\r\n", target.c_str());
  m_engine->QueueFrontLiteral(kSendPrefix + target);
  m_done.Next();
  return 1;
}

int CHttpGroup::SendRequest(const std::string& requestLine) {
  m_requestQueue = RequestBlock(requestLine, HostField(), m_http10);
  m_requestQueueStart = 0;
  StartWatchdog();
  if (!m_aheadBlock.empty()) {
    if (TakeAheadRequest()) return 1;
    // Never a request behind an answer to another one: this one goes on a new connection.
    return Reconnect();
  }
  return FlushRequest();
}

int CHttpGroup::FlushRequest() {
  if (m_requestSent || m_requestQueue.empty() || !m_stream) return 1;
  while (m_requestQueueStart < m_requestQueue.size()) {
    SStreamError error;
    long sent = m_stream->Write(m_requestQueue.data() + m_requestQueueStart,
                                m_requestQueue.size() - m_requestQueueStart, error);
    if (sent < 0 && error.WouldBlock()) return 1;  // Writable brings the rest
    if (sent <= 0) {
      if (MayRetry()) return Reconnect();
      m_errorText->Format("Network error send() %d, %s", CScriptEngine::SocketLogNumber(error.code),
                          CScriptEngine::SocketErrorText(error.code));
      return 0;
    }
    m_requestQueueStart += static_cast<std::size_t>(sent);
  }
  m_requestQueue.clear();
  m_requestQueueStart = 0;
  m_requestSent = true;
  StartWatchdog();
  // Whatever the server sent before the request was left waiting; read it now.
  m_stream->RequestReadable();
  return 1;
}

int CHttpGroup::Readable() {
  if (!m_transferActive) return IdleNotice(false);
  StartWatchdog();
  if (m_tunnel == ETunnel::replying) return ReadTunnelReply();
  // A response is read only once its request is out, so its end always ends the send step.
  if (!m_requestSent) return 1;
  long got = ReadData();
  if (got == -1) return MayRetry() ? Reconnect() : 0;
  if (got == 0) {
    if (MayRetry()) return Reconnect();
    m_reusable = false;
    return EndOfResponse();
  }
  if (m_complete) return EndOfResponse();
  return 1;
}

int CHttpGroup::IdleNotice(bool closed) {
  if (!m_stream || !m_stream->IsOpen() || m_keptPeer.empty()) return 1;
  // The answer to the request sent ahead: its get reads it.
  if (!closed && !m_aheadBlock.empty()) return 1;
  if (!closed) {
    char probe = 0;
    SStreamError error;
    if (m_stream->Read(&probe, 1, error) < 0 && error.WouldBlock()) return 1;
  }
  // The server closed (or sent what no request asked for): the next request opens anew.
  m_engine->LogFormat(6, false, "The kept connection to %s closed while idle\r\n",
                      PeerText().c_str());
  CloseSocket();
  return 1;
}

int CHttpGroup::Reconnect() {
  m_engine->LogFormat(6, false,
                      "The kept connection to %s closed before the answer; a new one is opened\r\n",
                      PeerText().c_str());
  CloseSocket();
  ResetResponse();
  m_reused = false;
  m_retried = true;
  m_transferActive = true;
  StartWatchdog();
  return m_lookup.Start(m_peerHost, m_dialog, [this](int error) { OnLookupDone(error); });
}

int CHttpGroup::Closed(const SStreamError& error) {
  if (!m_transferActive) return IdleNotice(true);
  if (error.code == kTlsFailure) return TlsFailed(error.text);
  if (error.code == kTlsNoCloseNotify) {
    // An end like any other, unless the response needed the end to know its length.
    m_endUnconfirmed = true;
    return Closed(SStreamError());
  }
  if (m_tunnel == ETunnel::replying || m_tunnel == ETunnel::handshaking) {
    m_errorText->Format("The proxy %s closed the tunnel to %s before TLS began (%d)",
                        PeerText().c_str(), m_url.host.c_str(),
                        CScriptEngine::SocketLogNumber(error.code));
    return 0;
  }
  // Closed before the request went out: the readable notice after the send sees the end.
  if (!error && !m_requestSent) return 1;
  if (MayRetry()) return Reconnect();
  m_reusable = false;
  if (error) {
    m_errorText->Set(StreamErrorText(error, {m_peerHost, m_peerPort, !m_proxyHost.empty()}));
    return 0;
  }
  // The rest of the response is waiting in the socket: take it all, then see the end.
  while (m_transferActive) {
    long got = ReadData();
    if (got == -1) return 0;
    if (got == 0 || got == -2 || m_complete) return EndOfResponse();
  }
  return 1;
}

long CHttpGroup::ReadData() {
  SStreamError error;
  long got = m_stream->Read(m_recvBuffer.get(), m_bufferSize, error);
  if (got < 0) {
    if (error.WouldBlock()) return -2;  // nothing waiting now
    if (error.code == kTlsNoCloseNotify) {
      m_endUnconfirmed = true;  // the end, judged in EndOfResponse
      return 0;
    }
    m_errorText->Format("Socket Error ReadData() %d, %s",
                        CScriptEngine::SocketLogNumber(error.code),
                        CScriptEngine::SocketErrorText(error.code));
    return -1;
  }
  if (got == 0) return 0;
  m_responseBytes += static_cast<std::uint64_t>(got);
  return TakeBlock(m_recvBuffer.get(), static_cast<std::size_t>(got)) ? got : -1;
}

void CHttpGroup::CloseSocket() {
  if (m_stream) m_stream->Close();
  m_requestQueue.clear();
  m_requestQueueStart = 0;
  m_keptPeer.clear();
  m_aheadBlock.clear();
  m_connected = false;
  m_tunnel = ETunnel::none;
}

std::string CHttpGroup::PeerText() const { return HostPortText(m_peerHost, m_peerPort); }

std::string CHttpGroup::PeerKey() const {
  return ConnectionKey(m_peerHost, m_peerPort, Https(), m_url.host, m_port, !m_proxyHost.empty());
}

std::string CHttpGroup::ConnectionKey(const std::string& peerHost, std::uint16_t peerPort,
                                      bool https, const std::string& server,
                                      std::uint16_t serverPort, bool proxied) {
  std::string key = peerHost;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key += ":" + std::to_string(peerPort);
  // A connection speaks one scheme, and a proxy's tunnel leads to one server.
  if (!https) return key;
  std::string name = server;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "https " + key + (proxied ? " " + name + ":" + std::to_string(serverPort) : "");
}

void CHttpGroup::StartWatchdog() {
  if (!m_watchdog) return;
  if (m_engine->NetTimeoutSeconds() == 0) {
    m_watchdog->Stop();
    return;
  }
  m_watchdog->StartOnce(static_cast<unsigned>(m_engine->NetTimeoutMs()));
}

void CHttpGroup::StopWatchdog() {
  if (m_watchdog) m_watchdog->Stop();
}

void CHttpGroup::OnWatchdog() {
  if (!m_transferActive) return;
  // While the send line waits in the pending list, the step that runs it is already posted.
  if (m_connected && !m_requestSent) {
    StartWatchdog();
    return;
  }
  FailTransfer();
  m_done.Fail(NoAnswerText(m_peerHost, m_peerPort, m_engine->NetTimeoutSeconds()));
}
