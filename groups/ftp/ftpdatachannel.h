// CFtpDataChannel: the data connection of the ftp group. In port mode it listens on the control
// connection's interface and takes the server's connection, refusing one from any other address;
// in passive mode it connects to the port the server named, on the server's own address. The
// group owns it, moves the bytes through it and hears of its notices through IFtpDataOwner; it
// never reads a file and never decides when a transfer is complete.
#pragma once

#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>

#include "groups/ftp/ftplinks.h"
#include "platform/stream.h"
#include "platform/streamopener.h"

class IFtpDataOwner {
 public:
  virtual ~IFtpDataOwner() = default;
  // The notices of the data connection; each returns nonzero handled, 0 the step failed.
  virtual int OnDataReadable() = 0;
  virtual int OnDataWritable() = 0;
  virtual int OnDataClosed() = 0;
  // Runs the handling of one notice of the connection; `work` returns 0 when it failed the
  // step (the error text is written), else nonzero.
  virtual void RunNotice(const std::function<int()>& work) = 0;
  // The address of the server on the control connection; false when there is none.
  virtual bool ServerAddress(SNetAddress& address) const = 0;
};

class CFtpDataChannel : private IStreamObserver {
 public:
  CFtpDataChannel(const SFtpLinks& links, IFtpDataOwner& owner);
  ~CFtpDataChannel() override;
  CFtpDataChannel(const CFtpDataChannel&) = delete;
  CFtpDataChannel& operator=(const CFtpDataChannel&) = delete;

  // Port mode: listens on `local` (the control connection's own address; the port is chosen)
  // and gives the PORT line that names it, or the EPRT line when `extended` (the only one an
  // IPv6 address has); the panel's local host is that address when it has none yet. 1, or 0
  // with the error text written.
  int Listen(const SNetAddress& local, bool extended, std::string& portLine);
  // Passive mode: the port the server named goes with the server's own address; the address it
  // named, when another, is only logged.
  void TakePassivePort(const std::uint8_t named[4], std::uint16_t port);
  // The port of an EPSV reply, which names no address: it goes with the server's own.
  void TakeExtendedPort(std::uint16_t port);
  // The host name of the server, as the script gave it, for the data connections' requests.
  void SetHostName(const std::string& host) { m_passive.host = host; }
  // TLS for every data connection from now on (nullptr: plain), resuming the sessions of
  // `sessions`; in port mode we are the TLS client on the connection we accept.
  void SetTls(const STlsSettings* tls, ITlsSessionStore* sessions) {
    m_passive.tls = tls;
    m_passive.sessions = sessions;
  }
  // Connects to the port taken, unless connected already. 1, or 0 with the error text written.
  int ConnectPassive();

  // Takes a connection that waits on the listener now, as its notice would.
  void AcceptWaiting();

  long Read(void* data, std::size_t length, SStreamError& error);
  long Write(const void* data, std::size_t length, SStreamError& error);
  bool DataWaiting() const;
  void RequestReadable();
  void RequestWritable();
  // Only closed, since this may run inside the connection's own notice.
  void Close();
  // The orderly end of our sending (close_notify first over TLS); reading goes on.
  void Shutdown();
  bool Secure() const { return m_passive.tls != nullptr; }
  void StopListening();
  bool IsOpen() const { return m_stream && m_stream->IsOpen(); }

  // A data connection is prepared (the server answered PORT, or PASV named a port) and the next
  // transfer line may be sent.
  bool Ready() const { return m_ready; }
  void SetReady(bool ready) { m_ready = ready; }
  // The connection has said it is writable since it was made.
  bool Writable() const { return m_writable; }
  // The connection had bytes (or its end) before a transfer asked for them; Close forgets it.
  bool EarlyData() const { return m_earlyData; }
  void SetEarlyData(bool early) { m_earlyData = early; }

 private:
  void OnConnected(IStream& stream) override;
  void OnReadable(IStream& stream) override;
  void OnWritable(IStream& stream) override;
  void OnClosed(IStream& stream, const SStreamError& error) override;
  int OnAcceptable();
  void WarnIfUnverified();

  const SFtpLinks& m_links;
  IFtpDataOwner& m_owner;
  std::unique_ptr<IStream> m_stream;
  std::unique_ptr<IStreamListener> m_listener;
  SStreamRequest m_passive;  // where a passive connection goes
  bool m_ready = false;
  bool m_writable = false;
  bool m_earlyData = false;
};
