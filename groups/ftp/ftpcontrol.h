// CFtpControl: the control connection of the ftp group. It opens and connects the stream, sends
// protocol lines through a line channel (with their log line), reads the replies and keeps count
// of the replies still due: to the command that awaits one, and to commands given up before
// theirs came, whose replies are dropped when they arrive. The group owns it and hears of
// replies and of a server gone through IFtpControlOwner; it never decides what a reply means
// for a command and never posts a step.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/linelog.h"
#include "groups/ftp/ftplinks.h"
#include "groups/ftp/ftpreply.h"
#include "groups/net/streamerrortext.h"
#include "platform/stream.h"
#include "platform/streamopener.h"

class CLineChannel;

class IFtpControlOwner {
 public:
  virtual ~IFtpControlOwner() = default;
  // The final reply lines one read brought for the command awaiting a reply, in order, and the
  // code of the last of them.
  virtual void OnReplies(std::span<const SReplyLine> lines, int lastCode) = 0;
  // The server closed (or reset) the connection; `awaited`: a reply was due then. `reset`: it
  // ended with an error rather than in order. The notice's result.
  virtual int OnServerClosed(bool awaited, bool reset) = 0;
  // Runs the handling of one notice of the connection; `work` returns 0 when it failed the
  // step (the error text is written), else nonzero.
  virtual void RunNotice(const std::function<int()>& work) = 0;
  // The TLS session StartTls began is ready; the notice's result.
  virtual int OnControlSecured() { return 1; }
};

class CFtpControl : private IStreamObserver {
 public:
  CFtpControl(const SFtpLinks& links, IFtpControlOwner& owner);
  ~CFtpControl() override;
  CFtpControl(const CFtpControl&) = delete;
  CFtpControl& operator=(const CFtpControl&) = delete;

  // A new stream in place of the old one, its connect to the request's server under way;
  // 1, or 0 with the error text written.
  int Open(const SStreamRequest& request);
  int ReceiveBufferSize(int& size) const;
  // Begins the dialogue over the opened stream; the greeting is then the reply awaited.
  // `readSize` is the most one read takes. 1, or 0 with the error text written.
  int Connect(std::size_t readSize);
  // Sends one line (its CR LF included) after reading the replies already waiting; `logText`
  // stands for the line in the log. A reply is awaited after it. 1, or 0 with the error text.
  int Send(const std::string& line, const char* logText = nullptr);
  // Puts TLS on the live connection (after the server's 234 to AUTH TLS); OnControlSecured
  // follows once the handshake and the checks have passed. 1, or 0 with the error text written.
  int StartTls(const SStreamRequest& request);
  // Closes the connection and forgets the reply being read; only closes, since this may run
  // inside the stream's own notice.
  void Close();
  // For a new connection: no reply is due any more.
  void ForgetDueReplies();

  bool IsOpen() const;
  int PeerAddress(SNetAddress& address) const;
  int LocalAddress(SNetAddress& address) const;
  // The last reply that came while none was due ("421 Timeout."), until the next Open.
  const std::string& LastUnawaited() const { return m_lastUnawaited; }

  bool Awaiting() const { return m_awaitingReply; }
  // The reply the command awaited has come.
  void ReplyTaken() { m_awaitingReply = false; }
  // The command awaiting a reply is given up; the replies it is still due are dropped when they
  // come. For a transfer line, whether its preliminary reply had come says how many 1xx follow.
  void Abandon(bool transfer, bool preliminarySeen);

 private:
  void OnConnected(IStream& stream) override;
  void OnReadable(IStream&) override {
    m_owner.RunNotice([this] { return Readable(); });
  }
  void OnWritable(IStream&) override {
    m_owner.RunNotice([this] { return Writable(); });
  }
  void OnClosed(IStream&, const SStreamError& error) override {
    m_owner.RunNotice([this, &error] { return Closed(error); });
  }
  int Readable();
  int Writable();
  int Closed(const SStreamError& error);

  void DrainStaleReplies();
  bool TakeReplies();  // false: the reply has no end in sight
  int EndlessReply();
  void ActOnReplies(int lastCode);

  const SFtpLinks& m_links;
  IFtpControlOwner& m_owner;
  std::unique_ptr<IStream> m_stream;
  std::unique_ptr<CLineChannel> m_lines;  // the dialogue over m_stream
  CReplyScanner m_replies;
  CLineLog m_replyLog{2};  // the server's replies, logged line by line
  bool m_awaitingReply = false;  // a line was sent (or the connect began) and its final reply is due
  int m_skipReplies = 0;         // final replies still due to commands that were abandoned
  int m_skipPrelims = -1;        // 1xx replies the first reply still due may yet bring; -1: any
  SPeerName m_peer;  // the server as the request named it, for the texts of its failures
  std::string m_lastUnawaited;   // the last reply line that came while none was due
  bool m_securing = false;       // StartTls began and the session is not ready yet
};
