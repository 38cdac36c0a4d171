/*
 * Sets up and carries the ftp group's data connection, which comes about in one of two ways.
 * Listen opens a port and hands back the line that tells the server where to connect, and
 * OnAcceptable takes that connection; or a port the server named is stored in m_passive and
 * ConnectPassive goes there. Both ways end in m_stream, whose notices run through the owner's
 * RunNotice and on to its data handlers. m_passive matters to both, since an accepted connection
 * takes its TLS settings from it.
 */
#include "groups/ftp/ftpdatachannel.h"

#include <cstring>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/ftp/ftpextended.h"
#include "platform/errors.h"
#include "groups/net/tlsoptions.h"
#include "platform/socketerror.h"
#include "platform/tlssettings.h"
#include "platform/tlsstream.h"

CFtpDataChannel::CFtpDataChannel(const SFtpLinks& links, IFtpDataOwner& owner)
    : m_links(links), m_owner(owner) {}

CFtpDataChannel::~CFtpDataChannel() = default;

int CFtpDataChannel::Listen(const SNetAddress& local, bool extended, std::string& portLine) {
  if (m_listener) m_listener->Close();
  sockaddr_in local4{};
  // A PORT line has room for an IPv4 address alone, so a local address without an IPv4 form fails
  // here, before a new listener opens.
  if (!extended && !local.ToV4(local4)) return m_links.NetError("bind", kSocketInvalid);
  // The interface through which the server is reached, so no other interface listens.
  SNetAddress at = local;
  // Port 0 lets the system pick a free port, which LocalAddress reads back below.
  at.SetPort(0);
  SStreamError failed;
  m_listener = m_links.Opener().Listen(at, EStreamPurpose::bulk, failed);
  if (!m_listener) return m_links.NetError(failed);
  m_listener->SetOnAcceptable([this] { m_owner.RunNotice([this] { return OnAcceptable(); }); });
  SNetAddress bound;
  int error = m_listener->LocalAddress(bound);
  if (error) return m_links.NetError("getsockname", error);
  if (m_links.engine->IsLocalHostEmpty()) m_links.engine->SetLocalHost(local.Text());
  if (extended) {
    portLine = ExtendedPortLine(local.storage, bound.Port());
    return portLine.empty() ? m_links.NetError("bind", kSocketInvalid) : 1;
  }
  const auto* a = reinterpret_cast<const std::uint8_t*>(&local4.sin_addr.s_addr);
  unsigned port = bound.Port();
  portLine = StringFormat("PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3], port / 256,
                          port % 256);
  return 1;
}

void CFtpDataChannel::TakePassivePort(const std::uint8_t named[4], std::uint16_t port) {
  // Only the port is taken: the data connection goes to the server we are talking to.
  SNetAddress server;
  m_owner.ServerAddress(server);
  sockaddr_in server4{};
  if (server.ToV4(server4)) {
    const auto* actual = reinterpret_cast<const std::uint8_t*>(&server4.sin_addr.s_addr);
    if (std::memcmp(named, actual, 4) != 0)
      m_links.engine->LogFormat(4, false,
                                "PASV reply names %u.%u.%u.%u, connecting to the server at "
                                "%u.%u.%u.%u instead\r\n",
                                named[0], named[1], named[2], named[3], actual[0], actual[1],
                                actual[2], actual[3]);
  }
  TakeExtendedPort(port);
}

void CFtpDataChannel::TakeExtendedPort(std::uint16_t port) {
  SNetAddress server;
  m_owner.ServerAddress(server);
  // Replaces the address of an earlier transfer; the host and TLS settings in m_passive stay as
  // they were.
  m_passive.addresses.assign(1, server);
  m_passive.port = port;
  m_passive.purpose = EStreamPurpose::bulk;
  m_ready = true;
}

void CFtpDataChannel::WarnIfUnverified() {
  if (m_passive.tls && m_passive.tls->insecure)
    m_links.engine->LogFormat(1, false, "%s\r\n", TlsInsecureWarning(m_passive.host).c_str());
}

int CFtpDataChannel::ConnectPassive() {
  // A connection already open counts as success, so a repeated call does not connect twice.
  if (IsOpen()) return 1;
  WarnIfUnverified();
  SStreamError error;
  std::unique_ptr<IStream> stream = m_links.Opener().Connect(m_passive, this, error);
  if (!stream) return m_links.NetError(error);
  // The old stream gives way once the new connect is under way; a failed Connect leaves it in
  // place.
  m_stream = std::move(stream);
  m_writable = false;
  return 1;
}

int CFtpDataChannel::OnAcceptable() {
  if (!m_listener) return 1;
  SNetAddress peer;
  SStreamError error;
  std::unique_ptr<IStream> accepted = m_listener->Accept(peer, error);
  // Finding no connection is normal, because AcceptWaiting may have taken it before the listener's
  // notice ran.
  if (!accepted) return error.WouldBlock() ? 1 : m_links.NetError(error);
  m_stream = std::move(accepted);  // whatever data connection was held before is closed
  SNetAddress server;
  m_owner.ServerAddress(server);
  // Hosts are compared without regard to the port, as the listening port can be reached by others
  // than the server.
  if (!peer.SameHost(server)) {
    m_links.engine->LogFormat(4, false,
                              "Data connection from %s refused: not the server's address\r\n",
                              peer.Text().c_str());
    m_stream->Close();
    return 1;  // listening goes on
  }
  m_stream->SetObserver(this);
  // One connection from the server is enough: closing the listener here also makes a later
  // AcceptWaiting do nothing.
  m_listener->Close();
  m_writable = false;
  if (m_passive.tls) {
    // The server connected to us, yet we are the TLS client on this connection too.
    WarnIfUnverified();
    SStreamRequest request = m_passive;
    SStreamError failed = m_links.Opener().Upgrade(m_stream, request, this, nullptr);
    if (failed) {
      m_stream->Close();
      return m_links.StreamError(failed);
    }
  }
  return 1;
}

void CFtpDataChannel::AcceptWaiting() {
  if (m_listener && m_listener->IsOpen()) OnAcceptable();
}

// Unlike DataWaiting, this does not check m_stream, so a connection must have been made or
// accepted first.
long CFtpDataChannel::Read(void* data, std::size_t length, SStreamError& error) {
  return m_stream->Read(data, length, error);
}

long CFtpDataChannel::Write(const void* data, std::size_t length, SStreamError& error) {
  long sent = m_stream->Write(data, length, error);
  // A negative result, would-block included, clears the flag until the next OnWritable; a short
  // write leaves it set.
  if (sent < 0) m_writable = false;
  return sent;
}

bool CFtpDataChannel::DataWaiting() const { return IsOpen() && m_stream->DataWaiting(); }

void CFtpDataChannel::RequestReadable() {
  if (IsOpen()) m_stream->RequestReadable();
}

void CFtpDataChannel::RequestWritable() {
  if (IsOpen()) m_stream->RequestWritable();
}

// Leaves the listener and the stored passive target alone; StopListening ends the listener.
void CFtpDataChannel::Close() {
  if (m_stream) m_stream->Close();
  m_writable = false;
  m_earlyData = false;
}

void CFtpDataChannel::Shutdown() {
  if (IsOpen()) m_stream->Shutdown();
}

void CFtpDataChannel::StopListening() {
  if (m_listener) m_listener->Close();
}

void CFtpDataChannel::OnConnected(IStream&) {
  m_owner.RunNotice([this] {
    if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_CONNECT\r\n", 6);
    return 1;
  });
}

void CFtpDataChannel::OnReadable(IStream&) {
  m_owner.RunNotice([this] {
    if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_READ\r\n", 6);
    return m_owner.OnDataReadable();
  });
}

void CFtpDataChannel::OnWritable(IStream&) {
  m_owner.RunNotice([this] {
    if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_WRITE\r\n", 6);
    // Set before the owner is called, so that a Write failing inside OnDataWritable can clear it
    // and the cleared value stands.
    m_writable = true;
    return m_owner.OnDataWritable();
  });
}

void CFtpDataChannel::OnClosed(IStream&, const SStreamError& error) {
  m_owner.RunNotice([this, &error] {
    // Servers that skip close_notify end as cleanly: the transfer's reply confirms the end.
    if (error && error.code != kTlsNoCloseNotify) return m_links.StreamError(error);
    if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_CLOSE\r\n", 6);
    return m_owner.OnDataClosed();
  });
}
