// CTcpStream: the TCP implementation of IStream over one CSocket, whose notifier already keeps
// the readiness contract of platform/stream.h; this type turns its notices into observer calls.
// CTcpListener: a listening socket that hands each waiting connection to a CTcpStream.
// The protocol handler owns both; each owns its descriptor and closes it when destroyed.
#pragma once

#include <functional>
#include <memory>

#include "platform/socket.h"
#include "platform/stream.h"

class CMessageLoop;

class CTcpStream : public IStream {
 public:
  explicit CTcpStream(CMessageLoop& loop) : m_loop(loop), m_socket(loop) {}

  // A new socket (closing the one held) that reports every notice of the contract.
  // 0 or an error number; Create's errors come first, then the watch's.
  int Create();
  int Watch();
  int Bind(const sockaddr_in& at) { return m_socket.Bind(at); }
  // 0 connected at once, 10035 the connect is under way (Connected or Closed follows),
  // else the error number.
  int SetNoDelay(bool on) { return m_socket.SetNoDelay(on); }

  void SetObserver(IStreamObserver* observer) override { m_observer = observer; }
  long Read(void* data, std::size_t length, int& error) override {
    return m_socket.Recv(data, length, error);
  }
  long Write(const void* data, std::size_t length, int& error) override {
    return m_socket.Send(data, length, error);
  }
  int Connect(const sockaddr_in& to) override { return m_socket.Connect(to); }
  int Shutdown() override { return m_socket.Shutdown(); }
  void Close() override { m_socket.Close(); }
  bool IsOpen() const override { return m_socket.IsOpen(); }
  int PeerAddress(sockaddr_in& address) const override { return m_socket.GetPeerName(address); }
  int LocalAddress(sockaddr_in& address) const override { return m_socket.GetSockName(address); }
  WPARAM Handle() const override { return m_socket.Handle(); }
  int ReceiveBufferSize(int& size) const override { return m_socket.GetReceiveBufferSize(size); }
  bool DataWaiting() const override;
  void RequestReadable() override { Request(FD_READ); }
  void RequestWritable() override { Request(FD_WRITE); }
  int Notify(WPARAM handle, LPARAM event) override;

 private:
  friend class CTcpListener;
  void Request(long event);

  CMessageLoop& m_loop;
  CSocket m_socket;
  IStreamObserver* m_observer = nullptr;
};

// A new stream ready for Connect. `bulk` is for a connection that carries a transfer: it is bound
// to any local address and sends each write at once. nullptr when a call failed: its name
// ("socket", "WSAAsyncSelect", "bind") and error number come back.
std::unique_ptr<CTcpStream> OpenTcpStream(CMessageLoop& loop, bool bulk, const char*& failedCall,
                                          int& error);

class CTcpListener {
 public:
  explicit CTcpListener(CMessageLoop& loop) : m_socket(loop) {}

  // A new socket that reports waiting connections; 0 or an error number.
  int Create() { return m_socket.Create(); }
  int Watch() { return m_socket.AsyncSelect(FD_ACCEPT); }
  int Bind(const sockaddr_in& at) { return m_socket.Bind(at); }
  int Listen(int backlog) { return m_socket.Listen(backlog); }
  int LocalAddress(sockaddr_in& address) const { return m_socket.GetSockName(address); }
  // Takes a waiting connection into `into` (closing whatever it held); 10035 when none waits.
  // The new stream reports nothing until its owner calls Watch() on it, so the owner can judge
  // the peer first.
  int Accept(CTcpStream& into, sockaddr_in* peer) { return m_socket.Accept(into.m_socket, peer); }
  void Close() { m_socket.Close(); }
  bool IsOpen() const { return m_socket.IsOpen(); }
  WPARAM Handle() const { return m_socket.Handle(); }
  bool Owns(WPARAM handle) const { return IsOpen() && handle == Handle(); }

  // Called for each notice that a connection waits (nonzero handled, 0 the step failed).
  void SetOnAcceptable(std::function<int()> onAcceptable) {
    m_onAcceptable = std::move(onAcceptable);
  }
  // As IStream::Notify.
  int Notify(WPARAM handle, LPARAM event);

 private:
  CSocket m_socket;
  std::function<int()> m_onAcceptable;
};
