/*
 * Holds at most one data stream plus a listener, and makes the stream by one of two paths. Listen
 * opens a port whose connection OnAcceptable later adopts; TakePassivePort stores an address that
 * ConnectPassive then dials, so it has to run first. Either way this object becomes the stream's
 * observer, and Notify feeds it socket events that end in the owner's data callbacks. The writable
 * flag starts false for a new stream, is set by its notice and falls again on a failed write.
 */
#include "groups/ftp/ftpdatachannel.h"

#include <arpa/inet.h>

#include <cstring>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "platform/errors.h"
#include "platform/tcpstream.h"

namespace {

// INET_ADDRSTRLEN has room for the longest dotted address and its terminator; should the
// conversion fail, the initial empty text is returned.
std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

CFtpDataChannel::CFtpDataChannel(const SFtpLinks& links, IFtpDataOwner& owner)
    : m_links(links), m_owner(owner) {}

// Defined here because the header only forward-declares CTcpListener, and unique_ptr needs the
// complete type to delete it.
CFtpDataChannel::~CFtpDataChannel() = default;

int CFtpDataChannel::Listen(const sockaddr_in& local, std::string& portLine) {
  if (!m_listener) {
    m_listener = std::make_unique<CTcpListener>(m_links.dialog->Loop());
    m_listener->SetOnAcceptable([this] { return OnAcceptable(); });
  }
  // The listener object is reused, so a port left from an earlier PORT is closed before a new
  // socket is created.
  m_listener->Close();
  int error = m_listener->Create();
  if (error) return m_links.NetError("socket", error);
  error = m_listener->Watch();
  if (error) return m_links.NetError("WSAAsyncSelect", error);
  // The interface through which the server is reached, so no other interface listens.
  sockaddr_in at = local;
  // Port 0 lets the system pick a free port; LocalAddress reads back which one after the bind.
  at.sin_port = 0;
  error = m_listener->Bind(at);
  if (error) return m_links.NetError("bind", error);
  error = m_listener->Listen(1);
  if (error) return m_links.NetError("listen", error);
  sockaddr_in bound{};
  error = m_listener->LocalAddress(bound);
  if (error) return m_links.NetError("getsockname", error);
  if (m_links.engine->IsLocalHostEmpty()) m_links.engine->SetLocalHost(Dotted(local.sin_addr));
  // s_addr is in network byte order, so its bytes in memory are already the four numbers in dotted
  // order, whatever the machine's endianness.
  const auto* a = reinterpret_cast<const std::uint8_t*>(&local.sin_addr.s_addr);
  unsigned port = ntohs(bound.sin_port);
  // The port travels as high and low byte: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
  portLine = StringFormat("PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3], port / 256,
                          port % 256);
  return 1;
}

void CFtpDataChannel::TakePassivePort(const std::uint8_t named[4], std::uint16_t port) {
  // Only the port is taken: the data connection goes to the server we are talking to.
  sockaddr_in server{};
  m_owner.ServerAddress(server);
  const auto* actual = reinterpret_cast<const std::uint8_t*>(&server.sin_addr.s_addr);
  if (std::memcmp(named, actual, 4) != 0)
    m_links.engine->LogFormat(4, false,
                              "PASV reply names %u.%u.%u.%u, connecting to the server at "
                              "%u.%u.%u.%u instead\r\n",
                              named[0], named[1], named[2], named[3], actual[0], actual[1],
                              actual[2], actual[3]);
  m_address = sockaddr_in{};
  m_address.sin_family = AF_INET;
  m_address.sin_addr = server.sin_addr;
  m_address.sin_port = htons(port);
  m_ready = true;
}

// Returns as soon as the connect has begun; WSAEWOULDBLOCK means it is still under way, and the
// stream's notices report the rest.
int CFtpDataChannel::ConnectPassive() {
  if (IsOpen()) return 1;
  const char* failedCall = "";
  int error = 0;
  std::unique_ptr<IStream> stream = m_links.open(true, failedCall, error);
  if (!stream) return m_links.NetError(failedCall, error);
  m_stream = std::move(stream);
  m_stream->SetObserver(this);
  m_writable = false;
  error = m_stream->Connect(m_address);
  if (error && error != WSAEWOULDBLOCK) return m_links.NetError("connect", error);
  return 1;
}

// Runs from the listener's notice and from AcceptWaiting, so finding nobody to accept is a normal
// outcome and returns 1.
int CFtpDataChannel::OnAcceptable() {
  sockaddr_in peer{};
  auto accepted = std::make_unique<CTcpStream>(m_links.dialog->Loop());
  // The reference stays valid after the move below, because only the pointer changes hands.
  CTcpStream& stream = *accepted;
  int error = m_listener->Accept(stream, &peer);
  if (error == WSAEWOULDBLOCK) return 1;
  if (error) return m_links.NetError("accept", error);
  m_stream = std::move(accepted);  // whatever data connection was held before is closed
  m_stream->SetObserver(this);
  sockaddr_in server{};
  m_owner.ServerAddress(server);
  // Only the address is compared, as the peer's port may be any. The listener is still open here,
  // so the server can connect after a refused stranger.
  if (peer.sin_addr.s_addr != server.sin_addr.s_addr) {
    m_links.engine->LogFormat(4, false,
                              "Data connection from %s refused: not the server's address\r\n",
                              Dotted(peer.sin_addr).c_str());
    m_stream->Close();
    return 1;  // listening goes on
  }
  // One accepted connection per Listen. The flag is cleared before Watch starts the notices, so a
  // writable notice for this stream cannot be wiped out.
  m_listener->Close();
  m_writable = false;
  stream.SetNoDelay(true);  // as for the passive connection
  error = stream.Watch();
  if (error) return m_links.NetError("WSAAsyncSelect", error);
  return 1;
}

void CFtpDataChannel::AcceptWaiting() {
  // The result is dropped; the caller learns from IsOpen whether a connection was taken.
  if (m_listener && m_listener->IsOpen()) OnAcceptable();
}

int CFtpDataChannel::Notify(WPARAM handle, LPARAM event) {
  // A negative result means the handle is not the listener's, so the stream is tried next. If
  // neither owns it the negative value goes back to the caller, distinct from 0, which is a failed
  // step.
  int result = m_listener ? m_listener->Notify(handle, event) : -1;
  if (result < 0 && m_stream) result = m_stream->Notify(handle, event);
  return result;
}

bool CFtpDataChannel::Owns(WPARAM handle) const {
  return (m_listener && m_listener->Owns(handle)) || (m_stream && m_stream->Owns(handle));
}

// Needs a stream made earlier by an accept or ConnectPassive; there is no null check here or in
// Write.
long CFtpDataChannel::Read(void* data, std::size_t length, int& error) {
  return m_stream->Read(data, length, error);
}

long CFtpDataChannel::Write(const void* data, std::size_t length, int& error) {
  long sent = m_stream->Write(data, length, error);
  // After a failed write the owner has to wait for the next OnWritable; a write that took only
  // part of the bytes leaves the flag set.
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

void CFtpDataChannel::Close() {
  // The stream object is kept, since it may be the caller; it is destroyed when the next
  // connection replaces it. Readiness and the listener are left alone.
  if (m_stream) m_stream->Close();
  m_writable = false;
  m_earlyData = false;
}

void CFtpDataChannel::StopListening() {
  if (m_listener) m_listener->Close();
}

// Nothing starts here: sending waits for the writable notice.
int CFtpDataChannel::OnConnected(IStream&) {
  if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_CONNECT\r\n", 6);
  return 1;
}

int CFtpDataChannel::OnReadable(IStream&) {
  if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_READ\r\n", 6);
  return m_owner.OnDataReadable();
}

int CFtpDataChannel::OnWritable(IStream&) {
  if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_WRITE\r\n", 6);
  m_writable = true;
  return m_owner.OnDataWritable();
}

// With an error the owner's OnDataClosed is not called; the result of StreamError goes back
// through Notify instead.
int CFtpDataChannel::OnClosed(IStream&, int error) {
  if (error) return m_links.StreamError(error);
  if (m_links.engine->m_debug) m_links.engine->WriteLog("Data FD_CLOSE\r\n", 6);
  return m_owner.OnDataClosed();
}
