// CAddressListStream: the TCP client stream the opener hands out (or puts under a TLS layer). It
// connects to the addresses of a request in their order (the resolver's preference), moving on
// when one refuses, fails or does not answer within its share of the time allowed, and then
// carries the connection that answered. Whoever holds it owns it; it owns the TCP stream of the
// attempt under way. It never tries an address twice and never reads or writes before Connected.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/netaddress.h"
#include "platform/stream.h"
#include "platform/streamopener.h"

class CLoopTimer;
class CMessageLoop;
class CTcpStream;

class CAddressListStream : public IStream, private IStreamObserver {
 public:
  // `timeoutMs` bounds the whole attempt over every address (0: no bound of its own).
  CAddressListStream(CMessageLoop& loop, const SStreamRequest& request, std::uint64_t timeoutMs,
                     SConnectPolicy::Note note);
  ~CAddressListStream() override;
  CAddressListStream(const CAddressListStream&) = delete;
  CAddressListStream& operator=(const CAddressListStream&) = delete;

  // Where a connect that failed at every address tried: "HOST port P" and, for a name or a list,
  // the last address ("dual.test port 21, the last of 2 addresses: 127.0.0.1").
  static std::string FailureContext(const std::string& host, std::uint16_t port,
                                    const SNetAddress& last, std::size_t tried);

  void SetObserver(IStreamObserver* observer) override { m_observer = observer; }
  IStream* NextLayer() override;
  long Read(void* data, std::size_t length, SStreamError& error) override;
  long Write(const void* data, std::size_t length, SStreamError& error) override;
  // Starts with the first address of the request (`to` gives nothing the request has not):
  // WouldBlock while an attempt is under way, else the error of the last address when none of
  // them could even begin (no Closed notice follows then).
  SStreamError Connect(const SNetAddress& to) override;
  SStreamError Shutdown() override;
  void Close() override;
  bool IsOpen() const override;
  int PeerAddress(SNetAddress& address) const override;
  int LocalAddress(SNetAddress& address) const override;
  int ReceiveBufferSize(int& size) const override;
  bool DataWaiting() const override;
  void RequestReadable() override;
  void RequestWritable() override;

 private:
  // Begins the attempt at the next address, and at the ones after it while a begin fails at
  // once; false with `error` set when none is left.
  bool StartNext(SStreamError& error);
  SStreamError Attempt();
  void StartSlice();
  void OnSliceEnded();
  // The attempt at the current address failed: the next one, or Closed with every failure told.
  void AttemptFailed(const SStreamError& error);
  void Tell(const SStreamError* failed) const;

  void OnConnected(IStream& stream) override;
  void OnReadable(IStream& stream) override;
  void OnWritable(IStream& stream) override;
  void OnClosed(IStream& stream, const SStreamError& error) override;

  CMessageLoop& m_loop;
  std::string m_host;
  std::uint16_t m_port = 0;
  std::vector<SNetAddress> m_addresses;
  EStreamPurpose m_purpose;
  std::uint64_t m_timeoutMs = 0;
  SConnectPolicy::Note m_note;
  std::chrono::steady_clock::time_point m_deadline{};
  IStreamObserver* m_observer = nullptr;
  std::unique_ptr<CTcpStream> m_tcp;
  std::unique_ptr<CTcpStream> m_retired;  // the attempt given up, maybe inside its own notice
  std::unique_ptr<CLoopTimer> m_slice;
  std::size_t m_next = 0;  // the address after the current one
  bool m_connecting = false;
  SNetAddress m_current;
};
