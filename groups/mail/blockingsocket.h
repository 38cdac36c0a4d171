// CBlockingSocket: the mail client's TCP connection, used from one worker thread with calls
// that block for a bounded time: connect, send everything, read one whole reply line. Every
// wait polls the socket together with a cancel descriptor, so Cancel() from another thread
// ends any wait at once. It owns the socket and the cancel descriptor; it never posts messages
// and never touches the engine.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CBlockingSocket {
 public:
  // Open results.
  enum : int { kOpened = 0, kAlreadyOpen = 1, kNoSocket = 2, kConnectFailed = 3 };

  CBlockingSocket();
  // Closes the socket (shutdown and close) without a word to the peer.
  virtual ~CBlockingSocket();
  CBlockingSocket(const CBlockingSocket&) = delete;
  CBlockingSocket& operator=(const CBlockingSocket&) = delete;

  // Connects to the IPv4 address and port, waiting at most connectWaitMs (0: as long as the
  // system tries). `error` receives the errno of a failure.
  int Open(const in_addr& address, std::uint16_t port, int connectWaitMs, int& error);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // Sends every byte, continuing short sends; false when the peer is gone, a send fails, no
  // room came within the send wait, or the socket was cancelled.
  bool SendAll(const char* data, std::size_t length);
  bool SendAll(const std::string& text) { return SendAll(text.data(), text.size()); }

  // One line without its line end (CR LF or LF), however long and however split across
  // reads; at most kMaxLine characters are kept, the rest of the line is read and dropped.
  // False when no whole line came within waitMs of silence (or the peer closed with nothing
  // left, or the socket was cancelled). A last line the peer closed without a line end counts.
  bool ReadLine(std::string& line, int waitMs);
  static constexpr std::size_t kMaxLine = 4096;

  // The peer has closed its side (seen by a read).
  bool PeerClosed() const { return m_peerClosed; }
  // Received bytes wait to be read (buffered here or in the socket).
  bool HasPendingData() const;
  // False only when the socket is known not to be connected.
  bool IsConnected() const;

  // Thread-safe: every wait, now or later, ends at once and fails. Cannot be undone.
  void Cancel();
  bool Cancelled() const { return m_cancelled.load(); }
  // Waits ms milliseconds; false when cancelled meanwhile.
  bool Pause(int ms);

  // The send wait (30 s): how long a send may wait for room in the socket.
  void SetSendWaitMs(int ms) { m_sendWaitMs = ms; }

  // The host of a server text (after its last "@") resolved to its first IPv4 address;
  // false when it does not resolve.
  static bool ResolveHost(const std::string& server, in_addr& address);
  static std::string HostOf(const std::string& server);

 private:
  // 1 ready, 0 timed out, -1 cancelled or failed.
  int WaitFor(short events, int waitMs);

  int m_fd = -1;
  int m_cancelFd = -1;
  std::atomic<bool> m_cancelled{false};
  int m_sendWaitMs = 30000;
  std::string m_received;  // bytes read from the socket, not yet handed out as lines
  bool m_peerClosed = false;
};
