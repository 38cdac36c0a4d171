// CFakeStream: an IStream for handler tests that plays the peer by hand: the test queues what the
// peer sends, hands the stream's notices to its observer itself (Deliver) and reads what was
// written. CFakeOpener makes such streams where a handler asks its dialog's opener, and keeps the
// requests; with m_failAt set, the handler gets each one behind a CFailingStream. The test owns both (or gives a stream to the handler); they never touch the network.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/streamopener.h"
#include "tests/unit/failingstream.h"

class CFakeStream : public IStream {
 public:
  CFakeStream() = default;

  void SetObserver(IStreamObserver* observer) override { m_observer = observer; }
  long Read(void* data, std::size_t length, SStreamError& error) override {
    if (m_readError != 0) {
      error.Set(m_readError, "recv");
      return -1;
    }
    if (m_incoming.empty()) {
      error.Set(kSocketWouldBlock, "recv");
      return m_peerClosed ? 0 : -1;
    }
    std::size_t count = std::min(length, m_incoming.size());
    std::copy_n(m_incoming.data(), count, static_cast<char*>(data));
    m_incoming.erase(0, count);
    return static_cast<long>(count);
  }
  long Write(const void* data, std::size_t length, SStreamError& error) override {
    if (m_writeError != 0) {
      error.Set(m_writeError, "send");
      return -1;
    }
    std::size_t count = std::min(length, m_room);
    if (count == 0) {
      error.Set(kSocketWouldBlock, "send");
      return -1;
    }
    m_room -= count;
    m_written.append(static_cast<const char*>(data), count);
    return static_cast<long>(count);
  }
  SStreamError Connect(const SNetAddress& to) override {
    m_connectedTo = to;
    SStreamError error;
    error.Set(kSocketWouldBlock, "connect");
    return error;
  }
  SStreamError Shutdown() override { return {}; }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }
  int PeerAddress(SNetAddress& address) const override {
    address = m_connectedTo;
    return m_open ? 0 : kSocketNotConnected;
  }
  int LocalAddress(SNetAddress& address) const override {
    address = m_connectedTo;
    address.SetPort(0);
    return m_open ? 0 : kSocketNotConnected;
  }
  int ReceiveBufferSize(int& size) const override {
    size = 4096;
    return 0;
  }
  bool DataWaiting() const override { return !m_incoming.empty(); }
  void RequestReadable() override { ++m_readRequests; }
  void RequestWritable() override { ++m_writeRequests; }

  // Hands one notice to the observer, as the loop would: FD_CONNECT, FD_READ, FD_WRITE or
  // FD_CLOSE, with a socket error number (a failed connect, a reset) or 0.
  void Deliver(long event, int error = 0) {
    if (!m_observer || !m_open) return;
    SStreamError closed;
    if (error) closed.Set(error);
    switch (event) {
      case FD_CONNECT:
        if (error) {
          m_observer->OnClosed(*this, closed);
        } else {
          m_observer->OnConnected(*this);
        }
        break;
      case FD_READ: m_observer->OnReadable(*this); break;
      case FD_WRITE: m_observer->OnWritable(*this); break;
      case FD_CLOSE: m_observer->OnClosed(*this, closed); break;
      default: break;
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
  SNetAddress m_connectedTo;

 private:
  IStreamObserver* m_observer = nullptr;
  bool m_open = true;
};

class CFakeOpener : public IStreamOpener {
 public:
  std::unique_ptr<IStream> Connect(const SStreamRequest& request, IStreamObserver* observer,
                                   SStreamError& error) override {
    m_requests.push_back(request);
    if (m_failCode) {
      error.Set(m_failCode, m_failCall);
      return nullptr;
    }
    auto stream = std::make_unique<CFakeStream>();
    SNetAddress to = request.addresses.empty() ? SNetAddress() : request.addresses.front();
    to.SetPort(request.port);
    stream->Connect(to);
    stream->SetObserver(observer);
    (request.purpose == EStreamPurpose::bulk ? m_data : m_control) = stream.get();
    if (m_failAt > 0) {
      auto failing = std::make_unique<CFailingStream>(std::move(stream), m_failAt);
      failing->SetObserver(observer);  // the notices the fake delivers reach the handler
      m_failing = failing.get();
      return failing;
    }
    return stream;
  }
  std::unique_ptr<IStreamListener> Listen(const SNetAddress&, EStreamPurpose,
                                          SStreamError& error) override {
    error.Set(kSocketInvalid, "listen");
    return nullptr;
  }
  SStreamError Upgrade(std::unique_ptr<IStream>&, const SStreamRequest&, IStreamObserver*,
                       CLineChannel*) override {
    SStreamError error;
    error.Set(kSocketInvalid);
    return error;
  }

  std::vector<SStreamRequest> m_requests;
  CFakeStream* m_control = nullptr;  // the latest of each purpose; the handler owns them
  CFakeStream* m_data = nullptr;
  int m_failCode = 0;  // nonzero: Connect fails with it, named by m_failCall
  int m_failAt = 0;    // nonzero: the streams fail at that read or write
  CFailingStream* m_failing = nullptr;  // the latest such stream
  const char* m_failCall = "socket";
};
