// CFakeStream: an IStream for handler tests that plays the peer by hand: the test queues what the
// peer sends and hands the stream's notices to the handler itself, and reads what was written.
// The test owns the stream (or gives it to the handler); it never touches the network.
#pragma once

#include <algorithm>
#include <string>

#include "platform/errors.h"
#include "platform/stream.h"

class CFakeStream : public IStream {
 public:
  explicit CFakeStream(WPARAM handle) : m_handle(handle) {}

  void SetObserver(IStreamObserver* observer) override { m_observer = observer; }
  long Read(void* data, std::size_t length, int& error) override {
    if (m_readError != 0) {
      error = m_readError;
      return -1;
    }
    if (m_incoming.empty()) {
      error = WSAEWOULDBLOCK;
      return m_peerClosed ? 0 : -1;
    }
    std::size_t count = std::min(length, m_incoming.size());
    std::copy_n(m_incoming.data(), count, static_cast<char*>(data));
    m_incoming.erase(0, count);
    return static_cast<long>(count);
  }
  long Write(const void* data, std::size_t length, int& error) override {
    if (m_writeError != 0) {
      error = m_writeError;
      return -1;
    }
    std::size_t count = std::min(length, m_room);
    if (count == 0) {
      error = WSAEWOULDBLOCK;
      return -1;
    }
    m_room -= count;
    m_written.append(static_cast<const char*>(data), count);
    return static_cast<long>(count);
  }
  int Connect(const sockaddr_in& to) override {
    m_connectedTo = to;
    return WSAEWOULDBLOCK;
  }
  int Shutdown() override { return 0; }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }
  int PeerAddress(sockaddr_in& address) const override {
    address = m_connectedTo;
    return m_open ? 0 : 10057;
  }
  int LocalAddress(sockaddr_in& address) const override {
    address = m_connectedTo;
    address.sin_port = 0;
    return m_open ? 0 : 10057;
  }
  int ReceiveBufferSize(int& size) const override {
    size = 4096;
    return 0;
  }
  WPARAM Handle() const override { return m_handle; }
  bool DataWaiting() const override { return !m_incoming.empty(); }
  void RequestReadable() override { ++m_readRequests; }
  void RequestWritable() override { ++m_writeRequests; }
  int Notify(WPARAM handle, LPARAM event) override {
    if (!Owns(handle)) return -1;
    if (!m_observer) return 1;
    switch (static_cast<long>(LOWORD(event))) {
      case FD_CONNECT: return m_observer->OnConnected(*this);
      case FD_READ: return m_observer->OnReadable(*this);
      case FD_WRITE: return m_observer->OnWritable(*this);
      case FD_CLOSE: return m_observer->OnClosed(*this, static_cast<int>(HIWORD(event)));
      default: return 1;
    }
  }

  std::string m_incoming;        // what the peer has sent and is not read yet
  bool m_peerClosed = false;     // Read gives 0 once m_incoming is empty
  int m_readError = 0;
  int m_writeError = 0;
  std::size_t m_room = static_cast<std::size_t>(-1);  // bytes Write takes before it would block
  std::string m_written;
  int m_readRequests = 0;
  int m_writeRequests = 0;
  sockaddr_in m_connectedTo{};

 private:
  WPARAM m_handle;
  IStreamObserver* m_observer = nullptr;
  bool m_open = true;
};
