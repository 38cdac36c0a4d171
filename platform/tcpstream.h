// CTcpStream: the TCP implementation of IStream over one CSocket, whose notifier already keeps
// the readiness contract of platform/stream.h; the socket's notices come to this stream from the
// loop's dispatch and go straight to its observer. CTcpListener: a listening socket whose waiting
// connections become CTcpStreams. The opener makes both and the protocol handler owns them; each
// owns its descriptor and closes it when destroyed.
#pragma once

#include <functional>
#include <memory>

#include "platform/socket.h"
#include "platform/stream.h"
#include "platform/streamopener.h"

class CMessageLoop;

class CTcpStream : public IStream {
 public:
  explicit CTcpStream(CMessageLoop& loop) : m_loop(loop), m_socket(loop) {}

  // A new socket of `family` (closing the one held) that reports every notice of the contract.
  // 0 or an error number; Create's errors come first, then the watch's.
  int Create(int family = AF_INET);
  int Watch();
  int Bind(const SNetAddress& at) { return m_socket.Bind(at); }
  int SetNoDelay(bool on) { return m_socket.SetNoDelay(on); }

  void SetObserver(IStreamObserver* observer) override { m_observer = observer; }
  long Read(void* data, std::size_t length, SStreamError& error) override;
  long Write(const void* data, std::size_t length, SStreamError& error) override;
  SStreamError Connect(const SNetAddress& to) override;
  SStreamError Shutdown() override;
  void Close() override;
  bool IsOpen() const override { return m_socket.IsOpen(); }
  int PeerAddress(SNetAddress& address) const override { return m_socket.GetPeerName(address); }
  int LocalAddress(SNetAddress& address) const override { return m_socket.GetSockName(address); }
  int ReceiveBufferSize(int& size) const override { return m_socket.GetReceiveBufferSize(size); }
  bool DataWaiting() const override;
  void RequestReadable() override { Request(FD_READ); }
  void RequestWritable() override { Request(FD_WRITE); }

 private:
  friend class CTcpListener;
  void Request(long event);
  void Deliver(long event, int error);

  CMessageLoop& m_loop;
  CSocket m_socket;
  IStreamObserver* m_observer = nullptr;
  // Replaced on every Close: a "run me again" queued before it finds its stamp gone.
  std::shared_ptr<char> m_life = std::make_shared<char>();
};

class CTcpListener : public IStreamListener {
 public:
  explicit CTcpListener(CMessageLoop& loop) : m_loop(loop), m_socket(loop) {}

  // A new socket of `family` that reports waiting connections; 0 or an error number.
  int Create(int family = AF_INET);
  int Watch() { return m_socket.AsyncSelect(FD_ACCEPT); }
  int Bind(const SNetAddress& at) { return m_socket.Bind(at); }
  int Listen(int backlog) { return m_socket.Listen(backlog); }
  // Accepted connections of a bulk listener send each write at once.
  void SetBulk(bool bulk) { m_bulk = bulk; }

  void SetOnAcceptable(std::function<void()> onAcceptable) override {
    m_onAcceptable = std::move(onAcceptable);
  }
  int LocalAddress(SNetAddress& address) const override { return m_socket.GetSockName(address); }
  std::unique_ptr<IStream> Accept(SNetAddress& peer, SStreamError& error) override;
  void Close() override { m_socket.Close(); }
  bool IsOpen() const override { return m_socket.IsOpen(); }

 private:
  CMessageLoop& m_loop;
  CSocket m_socket;
  bool m_bulk = false;
  std::function<void()> m_onAcceptable;
};
