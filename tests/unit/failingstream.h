// CFailingStream: passes every call to the stream it wraps, but the call numbered `failAt` (reads
// and writes counted together) fails as a reset would, so a test can show that a failure at any
// point of a dialogue surfaces where it happened. It wraps a stream the test owns, or owns the one
// it is given (as a handler's fake opener hands it out); it never reaches the network itself.
#pragma once

#include <memory>

#include "platform/stream.h"

class CFailingStream : public IStream {
 public:
  CFailingStream(IStream& inner, int failAt, int code = kSocketReset)
      : m_inner(inner), m_failAt(failAt), m_code(code) {}
  CFailingStream(std::unique_ptr<IStream> owned, int failAt, int code = kSocketReset)
      : m_owned(std::move(owned)), m_inner(*m_owned), m_failAt(failAt), m_code(code) {}
  void SetObserver(IStreamObserver* observer) override { m_inner.SetObserver(observer); }
  IStream* NextLayer() override { return &m_inner; }
  long Read(void* data, std::size_t length, SStreamError& error) override {
    return Fails(error, "recv") ? -1 : m_inner.Read(data, length, error);
  }
  long Write(const void* data, std::size_t length, SStreamError& error) override {
    return Fails(error, "send") ? -1 : m_inner.Write(data, length, error);
  }
  SStreamError Connect(const SNetAddress& to) override { return m_inner.Connect(to); }
  SStreamError Shutdown() override { return m_inner.Shutdown(); }
  void Close() override { m_inner.Close(); }
  bool IsOpen() const override { return m_inner.IsOpen(); }
  int PeerAddress(SNetAddress& address) const override { return m_inner.PeerAddress(address); }
  int LocalAddress(SNetAddress& address) const override { return m_inner.LocalAddress(address); }
  int ReceiveBufferSize(int& size) const override { return m_inner.ReceiveBufferSize(size); }
  bool DataWaiting() const override { return m_inner.DataWaiting(); }
  void RequestReadable() override { m_inner.RequestReadable(); }
  void RequestWritable() override { m_inner.RequestWritable(); }

  int Calls() const { return m_calls; }

 private:
  bool Fails(SStreamError& error, const char* call) {
    if (++m_calls != m_failAt) return false;
    error.Set(m_code, call);
    return true;
  }
  std::unique_ptr<IStream> m_owned;
  IStream& m_inner;
  int m_failAt;
  int m_code;
  int m_calls = 0;
};
