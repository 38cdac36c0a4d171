// https: the TLS settings a connection asks the opener for, and through a proxy the CONNECT
// request, its reply read to the blank line, and the TLS layer put on the tunnel in place.
#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/http/httpgroup.h"
#include "groups/net/tlsoptions.h"
#include "platform/addressliteral.h"
#include "platform/streamopener.h"
#include "platform/tlsstream.h"

namespace {

constexpr std::size_t kMaxTunnelReply = 16384;

}  // namespace

const STlsSettings* CHttpGroup::TlsFor(SStreamRequest& request) {
  if (!Https()) return nullptr;
  m_tls.enabled = true;
  request.host = m_url.host;
  if (m_tls.insecure)
    m_engine->LogFormat(1, false, "%s\r\n", TlsInsecureWarning(m_url.host).c_str());
  return &m_tls;
}

int CHttpGroup::TlsFailed(const std::string& reason) {
  m_errorText->Set(TlsFailureText(m_url.host, reason.empty() ? "TLS failure" : reason));
  return 0;
}

int CHttpGroup::SendTunnelRequest() {
  const std::string authority = HostPortText(m_url.host, m_port);
  const std::string request =
      "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  m_engine->LogFormat(3, false, "CONNECT %s\r\n", authority.c_str());
  SStreamError error;
  long sent = m_stream->Write(request.data(), request.size(), error);
  if (sent < 0 || static_cast<std::size_t>(sent) != request.size()) {
    m_errorText->Format("Network error send() %d, %s", CScriptEngine::SocketLogNumber(error.code),
                        CScriptEngine::SocketErrorText(error.code));
    return 0;
  }
  m_tunnel = ETunnel::replying;
  m_tunnelReply.clear();
  return 1;
}

int CHttpGroup::ReadTunnelReply() {
  char buffer[1024];
  SStreamError error;
  long got = m_stream->Read(buffer, sizeof buffer, error);
  if (got < 0) {
    if (error.WouldBlock()) return 1;
    m_errorText->Format("Socket Error ReadData() %d, %s",
                        CScriptEngine::SocketLogNumber(error.code),
                        CScriptEngine::SocketErrorText(error.code));
    return 0;
  }
  if (got == 0) {
    m_errorText->Format("The proxy %s closed the tunnel to %s before TLS began",
                        PeerText().c_str(), m_url.host.c_str());
    return 0;
  }
  m_tunnelReply.append(buffer, static_cast<std::size_t>(got));
  std::size_t end = m_tunnelReply.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (m_tunnelReply.size() <= kMaxTunnelReply) return 1;
    m_errorText->Format("The proxy %s sent a CONNECT reply without an end", PeerText().c_str());
    return 0;
  }
  const std::string status = m_tunnelReply.substr(0, m_tunnelReply.find("\r\n"));
  m_engine->LogFormat(4, false, "%s\r\n", status.c_str());
  std::size_t space = status.find(' ');
  if (status.rfind("HTTP/", 0) != 0 || space == std::string::npos ||
      status.compare(space + 1, 3, "200") != 0) {
    m_errorText->Format("The proxy %s refused the tunnel to %s: %s", PeerText().c_str(),
                        m_url.host.c_str(), status.c_str());
    return 0;
  }
  // The server speaks only after our first TLS bytes: anything more came from the proxy.
  if (end + 4 != m_tunnelReply.size()) {
    m_errorText->Format("The proxy %s sent bytes after its CONNECT reply", PeerText().c_str());
    return 0;
  }
  SStreamRequest request;
  request.port = m_port;
  request.tls = TlsFor(request);
  m_tunnel = ETunnel::handshaking;
  SStreamError upgrade = m_dialog->Opener().Upgrade(m_stream, request, this, nullptr);
  if (upgrade.code == kTlsFailure) return TlsFailed(upgrade.text);
  if (upgrade) {
    m_errorText->Format("The tunnel through %s cannot take TLS: %s", PeerText().c_str(),
                        upgrade.text.empty() ? CScriptEngine::SocketErrorText(upgrade.code)
                                             : upgrade.text.c_str());
    return 0;
  }
  return 1;
}
