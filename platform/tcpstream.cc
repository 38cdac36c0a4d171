/*
 * Turns a socket's readiness notices into observer calls, for outgoing and accepted connections
 * alike. Watch asks for the events and routes them to Deliver; Request queues a made-up notice on
 * the loop that ends in the same Deliver. The observer is looked up at delivery, so the one set
 * last gets the notice. m_life ties a queued request to one life of the socket.
 */
#include "platform/tcpstream.h"

#include "platform/messageloop.h"

namespace {

constexpr long kStreamEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

}  // namespace

int CTcpStream::Create(int family) {
  m_life = std::make_shared<char>();
  return m_socket.Create(family);
}

// The sink captures `this`, so the stream must stay at one address while its socket is watched.
int CTcpStream::Watch() {
  int error = m_socket.AsyncSelect(kStreamEvents);
  if (error == 0) m_socket.SetEventSink([this](long event, int code) { Deliver(event, code); });
  return error;
}

long CTcpStream::Read(void* data, std::size_t length, SStreamError& error) {
  int code = 0;
  long got = m_socket.Recv(data, length, code);
  if (got < 0) error.Set(code, "recv");
  return got;
}

long CTcpStream::Write(const void* data, std::size_t length, SStreamError& error) {
  int code = 0;
  long sent = m_socket.Send(data, length, code);
  if (sent < 0) error.Set(code, "send");
  return sent;
}

SStreamError CTcpStream::Connect(const SNetAddress& to) {
  SStreamError error;
  if (int code = m_socket.Connect(to)) error.Set(code, "connect");
  return error;
}

SStreamError CTcpStream::Shutdown() {
  SStreamError error;
  if (int code = m_socket.Shutdown()) error.Set(code, "shutdown");
  return error;
}

void CTcpStream::Close() {
  m_socket.Close();
  m_life = std::make_shared<char>();
}

// Peek leaves the byte in the socket. An error and an ended stream both count as no data.
bool CTcpStream::DataWaiting() const {
  char probe;
  int error = 0;
  return m_socket.Peek(&probe, 1, error) > 0;
}

void CTcpStream::Request(long event) {
  if (!m_socket.IsOpen()) return;
  // Close, Create and destruction drop the stamp, so a task still queued then finds it expired and
  // never touches `this`.
  std::weak_ptr<char> life = m_life;
  m_loop.PostTask([this, life, event] {
    if (!life.expired()) Deliver(event, 0);
  });
}

// No member is used after an observer call, since the observer may destroy the stream there.
void CTcpStream::Deliver(long event, int error) {
  if (m_observer == nullptr) return;
  SStreamError closed;
  switch (event) {
    case FD_CONNECT:
      if (error == 0) {
        m_observer->OnConnected(*this);
        return;
      }
      closed.Set(error, "connect");
      m_observer->OnClosed(*this, closed);
      return;
    case FD_READ:
      m_observer->OnReadable(*this);
      return;
    case FD_WRITE:
      m_observer->OnWritable(*this);
      return;
    case FD_CLOSE:
      // Code 0 leaves `closed` empty, which tells the observer of an orderly end.
      if (error != 0) closed.Set(error);
      m_observer->OnClosed(*this, closed);
      return;
    default:
      return;  // not a notice a connected stream has
  }
}

int CTcpListener::Create(int family) {
  int error = m_socket.Create(family);
  if (error == 0) {
    m_socket.SetEventSink([this](long event, int) {
      if (event == FD_ACCEPT && m_onAcceptable) m_onAcceptable();
    });
  }
  return error;
}

std::unique_ptr<IStream> CTcpListener::Accept(SNetAddress& peer, SStreamError& error) {
  auto stream = std::make_unique<CTcpStream>(m_loop);
  int code = m_socket.Accept(stream->m_socket, &peer);
  if (code != 0) {
    error.Set(code, "accept");
    return nullptr;
  }
  if (m_bulk) stream->SetNoDelay(true);  // as for a connection made for a transfer
  // On failure the local stream is destroyed, which also closes the connection just accepted.
  if ((code = stream->Watch()) != 0) {
    error.Set(code, "WSAAsyncSelect");
    return nullptr;
  }
  return stream;
}
