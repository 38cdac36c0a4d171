// The connection of one transfer: connecting after the host lookup, queueing and sending the
// request, reading the response as its blocks arrive, and the watchdog on a silent server.
#include <arpa/inet.h>

#include <new>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/nettimeout.h"
#include "engine/scriptengine.h"
#include "groups/http/httpgroup.h"
#include "groups/http/httpurl.h"
#include "platform/errors.h"
#include "platform/looptimer.h"
#include "platform/tcpstream.h"

int CHttpGroup::NetError(const char* call, int code) {
  m_errorText->Format("Network error %s() %d, %s", call, code,
                      CScriptEngine::SocketErrorText(code));
  return FailTransfer();
}

int CHttpGroup::OnHostLookup(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (!m_transferActive || !m_lookup.Complete(wParam)) {
    m_errorText->Clear();
    return FailTransfer();
  }
  CloseSocket();
  const char* failedCall = "";
  int error = 0;
  m_stream = OpenTcpStream(m_dialog->Loop(), false, failedCall, error);
  if (!m_stream) return NetError(failedCall, error);
  m_stream->SetObserver(this);
  if (!m_recvBuffer) {
    int size = 0;
    error = m_stream->ReceiveBufferSize(size);
    if (error) return NetError("getsockopt", error);
    m_bufferSize = size > 0 ? static_cast<std::size_t>(size) : 65536;
    m_recvBuffer.reset(new (std::nothrow) char[m_bufferSize]);
    if (!m_recvBuffer) {
      m_errorText->Set("Memory allocation error");
      return FailTransfer();
    }
  }
  sockaddr_in to = m_lookup.m_serverAddress;
  to.sin_port = htons(m_peerPort);
  error = m_stream->Connect(to);
  if (error && error != WSAEWOULDBLOCK) return NetError("connect", error);
  StartWatchdog();
  return 1;
}

int CHttpGroup::OnAsync(WPARAM wParam, LPARAM lParam) {
  int result = m_stream ? m_stream->Notify(wParam, lParam) : -1;
  if (result < 0) {
    m_errorText->Set("Unknown Socket");
    return FailTransfer();
  }
  return result ? 1 : FailTransfer();
}

int CHttpGroup::OnConnected(IStream&) {
  StartWatchdog();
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
  m_engine->LogFormat(3, false, "GET %s\r\n", target.c_str());
  m_engine->QueueFrontLiteral(kSendPrefix + target);
  m_done.Next();
  return 1;
}

int CHttpGroup::SendRequest(const std::string& requestLine) {
  std::string block = RequestBlock(requestLine, HostHeader(m_url.host, m_port), m_http10);
  int error = 0;
  long sent = m_stream->Write(block.data(), block.size(), error);
  if (sent < 0 || static_cast<std::size_t>(sent) != block.size()) {
    m_errorText->Clear();
    return 0;
  }
  m_requestSent = true;
  StartWatchdog();
  // Whatever the server sent before the request was left waiting; read it now.
  m_stream->RequestReadable();
  return 1;
}

int CHttpGroup::OnReadable(IStream&) {
  StartWatchdog();
  // A response is read only once its request is out, so its end always ends the send step.
  if (!m_transferActive || !m_requestSent) return 1;
  long got = ReadData();
  if (got == -1) return 0;
  if (got == 0 || m_complete) return EndOfResponse();
  return 1;
}

int CHttpGroup::OnClosed(IStream&, int error) {
  if (!m_transferActive) return 1;
  // Closed before the request went out: the readable notice after the send sees the end.
  if (!error && !m_requestSent) return 1;
  if (error) {
    const char* format =
        m_connected ? "Socket Error ReadData() %d, %s" : "Network error connect() %d, %s";
    m_errorText->Format(format, error, CScriptEngine::SocketErrorText(error));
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
  int error = 0;
  long got = m_stream->Read(m_recvBuffer.get(), m_bufferSize, error);
  if (got < 0) {
    if (error == WSAEWOULDBLOCK) return -2;  // nothing waiting now
    m_errorText->Format("Socket Error ReadData() %d, %s", error,
                        CScriptEngine::SocketErrorText(error));
    return -1;
  }
  if (got == 0) return 0;
  return TakeBlock(m_recvBuffer.get(), static_cast<std::size_t>(got)) ? got : -1;
}

void CHttpGroup::CloseSocket() {
  if (m_stream) m_stream->Close();
  m_connected = false;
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
