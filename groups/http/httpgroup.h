// CHttpGroup: the handler of the `http` command group: downloads of single URLs, or of every file
// linked from a page, directly or through a proxy, following redirects, all on the message loop.
// The run controller creates it on the first `http` command and destroys it at the end of the
// run; it owns its lookup, its one connection (kept open between requests to the same server or
// proxy), receive buffer, page buffer and the download being written, and releases them when
// destroyed. https goes through TLS (through a proxy's CONNECT tunnel too).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/grouphandler.h"
#include "groups/http/bodydecoder.h"
#include "groups/http/chunkdecoder.h"
#include "groups/http/headerparser.h"
#include "groups/http/httpurl.h"
#include "groups/net/hostlookup.h"
#include "platform/replacefile.h"
#include "platform/stream.h"
#include "platform/tlssettings.h"

class CHttpLinkBatch;
class CLoopTimer;
struct SStreamRequest;

// The pending line through which each request is sent, before its target.
constexpr const char* kSendPrefix = "http.send GET ";
// The longest host name a URL or the proxy may give.
constexpr std::size_t kMaxHostName = 1023;

// The command that started the running transfer.
enum EHttpMode { HM_GET = 1, HM_MGET = 2, HM_MGETC = 3 };

class CHttpGroup : public CGroupHandler, private IStreamObserver {
 public:
  CHttpGroup();
  ~CHttpGroup() override;
  CHttpGroup(const CHttpGroup&) = delete;
  CHttpGroup& operator=(const CHttpGroup&) = delete;

  int Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) override;
  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override;
  void Abandon() override;

  // Link harvesting of a collected page, public so the queued lines can be checked directly.
  void ScanPage(std::string page);
  bool AcceptLink(std::string_view link);  // logs why a link is passed over

  // Read-only views for tests.
  const std::string& LocalPath() const { return m_localPath; }
  const std::string& Host() const { return m_url.host; }
  std::uint16_t Port() const { return m_port; }
  int LinkCount() const { return m_linkCount; }

 private:
  using Command = int (CHttpGroup::*)(const std::string& argument);
  struct SCommand {
    const char* word;
    Command run;
  };
  static const SCommand s_commands[];

  // --- command set and settings (httpcommands.cc)
  int Finished();  // completes the command, returns 1
  int CmdLocalPath(const std::string& argument);
  int CmdPattern(const std::string& argument);
  int CmdNotPattern(const std::string& argument);
  int CmdRemotePort(const std::string& argument);
  int CmdGet(const std::string& argument);
  int CmdMget(const std::string& argument);
  int CmdMgetc(const std::string& argument);
  int CmdSetting(const std::string& argument);
  int CmdSend(const std::string& argument);
  int CmdProxy(const std::string& argument);
  int CmdProxyPort(const std::string& argument);
  int StartTransfer(const std::string& url, int mode);
  // What a get of one URL asks for and of whom, worked out with no state changed.
  struct SRequestPlan {
    SUrlParts url;
    std::uint16_t port = 0;       // the server's
    std::string target;           // the path and query as sent to a server
    std::string proxyUrl;         // the whole URL as sent to a proxy
    std::string peerHost;         // the server or the proxy
    std::uint16_t peerPort = 0;
    std::string key;              // ConnectionKey() of the connection it goes over
    std::string block;            // the request's bytes
  };
  // The first check the URL fails, in the order a get makes them; the fields before that
  // check are filled in.
  enum class EPlanFault { none, badPort, longHost, noPeer, longTarget };
  EPlanFault PlanUrl(const std::string& url, SRequestPlan& plan) const;
  // Points the transfer at a URL (the script's or a redirect's) and starts its lookup.
  int OpenUrl(const std::string& url);
  int PrepareLocalFolder();  // mget: the local path is a folder, made when missing
  int ReadPort(const std::string& argument, const char* status, const char* errorFormat,
               std::uint16_t& port);

  // --- connection: lookup, connect, request, reads (httpconnection.cc)
  // "Network error call() %d, %s", the transfer abandoned; returns 0
  int NetError(const char* call, int code);
  void OnLookupDone(int error);
  int ConnectToServer(int error);
  // Runs one notice of the connection or the lookup, whichever group is current: its lines carry
  // the http tag, and with no http command at work a failure waits for the send line.
  void RunNotice(const std::function<int()>& work);
  void OnConnected(IStream&) override {
    RunNotice([this] { return Connected(); });
  }
  void OnReadable(IStream&) override {
    RunNotice([this] { return Readable(); });
  }
  void OnWritable(IStream&) override {
    RunNotice([this] { return FlushRequest(); });
  }
  void OnClosed(IStream&, const SStreamError& error) override {
    RunNotice([this, &error] { return Closed(error); });
  }
  int Connected();
  int Readable();
  int Closed(const SStreamError& error);
  int SendRequest(const std::string& requestLine);
  // Writes on from the request queue; a short write leaves the rest for the Writable notice.
  // 1, or 0 with the error text written.
  int FlushRequest();
  // > 0 bytes taken, 0 the server closed, -1 failed (error text written), -2 nothing waiting
  long ReadData();
  void CloseSocket();
  std::string PeerKey() const;
  static std::string ConnectionKey(const std::string& peerHost, std::uint16_t peerPort,
                                   bool https, const std::string& server,
                                   std::uint16_t serverPort, bool proxied);
  // The Host header's value (and the authority of a proxy's URL) for the current URL.
  std::string HostField() const { return HostHeader(m_url.host, m_port, Https() ? 443 : 80); }
  // Closed or spoke while it waited for the next request: it is dropped.
  int IdleNotice(bool closed);
  // The kept connection closed before any byte of the answer: the request goes again on a new
  // one, once.
  bool MayRetry() const { return m_reused && !m_retried && m_responseBytes == 0; }
  int Reconnect();
  void StartWatchdog();  // (re)starts the time-out on a silent server
  void StopWatchdog();
  void OnWatchdog();

  // --- the next get's request sent ahead (httpahead.cc)
  // After a whole response on a kept connection, before its file is put in place: when the
  // next pending line is a get over this same connection, its request goes out now, so the
  // server works on it while this side finishes the file. One request at a time still: the
  // response before it has been read to its end.
  void SendAhead();
  // What a get of `url` would send and over which connection, with no state changed; false
  // for a URL the get would refuse.
  bool PlanRequest(const std::string& url, std::string& key, std::string& block) const;
  // The request sent ahead is this get's own (then it counts as sent) or not; either way it is
  // no longer ahead.
  bool TakeAheadRequest();

  // --- https: TLS on the connection, a proxy's CONNECT tunnel (httptls.cc)
  // The TLS settings of a request (nullptr for plain http), with the insecure warning logged.
  const STlsSettings* TlsFor(SStreamRequest& request);
  int SendTunnelRequest();
  int ReadTunnelReply();
  // The text of a connection whose TLS failed, with the host and the reason; returns 0.
  int TlsFailed(const std::string& reason);
  // https through a proxy goes inside its tunnel, so it names only the path too.
  const std::string& RequestTarget() const {
    return m_proxyHost.empty() || Https() ? m_target : m_proxyUrl;
  }
  bool Https() const { return m_url.scheme == "https"; }
  // The server or proxy the connection goes to, "host:port" (an IPv6 host in brackets).
  std::string PeerText() const;

  // --- response: headers, status, body, end (httpresponse.cc)
  void ResetTransfer();  // a new get: its redirect chain starts
  void ResetResponse();  // a new request of the same get
  int TakeBlock(const char* data, std::size_t length);  // 1, or 0 with the error text written
  bool ParseHeaderLine(const std::string& line);
  bool TakeContentLength(const std::string& value);
  bool CheckStatusLine(const std::string& line);
  int BeginBody();
  bool TakeBody(std::string_view block);  // after the framing: decoded into the sink
  bool TakeBodyBytes(const char* data, std::size_t length);
  int EndOfResponse();
  int FollowRedirect();
  int FailTransfer();  // abandons socket and file; returns 0

  CCompletion m_done;  // the command at work: the get (until connected), then its send
  std::unique_ptr<IStream> m_stream;
  std::string m_requestQueue;         // the request bytes the stream has not taken yet
  std::size_t m_requestQueueStart = 0;
  std::string m_idleFailure;          // why the connection failed while no http command ran
  CHostLookup m_lookup;
  CHeaderParser m_headers;
  CChunkDecoder m_chunks;
  CBodyDecoder m_decoder;
  CReplaceFile m_download;
  std::unique_ptr<CLoopTimer> m_watchdog;

  int m_skipBody = 0;       // an error status that getcannotfail tolerates: nothing is saved
  int m_getCannotFail = 0;
  int m_inBody = 0;         // the header block of the current response has ended
  int m_multi = 0;          // the page is kept for harvesting, not saved
  int m_mode = HM_GET;
  bool m_transferActive = false;  // a get/mget is between its start and its one posted step
  bool m_connected = false;
  bool m_requestSent = false;     // the queued send line has run
  bool m_headerLineSeen = false;  // the first line of the response has been read
  bool m_haveLength = false;      // the current response gave a Content-Length
  bool m_chunked = false;         // the current response is "Transfer-Encoding: chunked"
  bool m_noBody = false;          // a status that carries no body (204, 304)
  bool m_complete = false;        // the body ended by its length or last chunk
  bool m_linkCounted = false;     // this get's number in the harvest is taken
  bool m_http10 = false;          // `setting http10`: the old request form
  bool m_reusable = true;         // the server keeps the connection open after this response
  bool m_reused = false;          // this request went out on a kept connection
  bool m_retried = false;         // this request went again after its kept connection closed
  bool m_endUnconfirmed = false;  // the TLS connection ended without close_notify
  std::uint64_t m_responseBytes = 0;  // read for this request, header included
  STlsSettings m_tls;
  // Through a proxy, https asks for a tunnel, reads the reply, then speaks TLS inside it.
  enum class ETunnel { none, replying, handshaking, up } m_tunnel = ETunnel::none;
  std::string m_tunnelReply;
  std::string m_keptPeer;         // PeerKey() of the open connection waiting for a request
  std::string m_aheadBlock;       // the request sent ahead, until its get takes it
  int m_status = 0;               // the current response's status code
  std::string m_statusLine;
  std::string m_location;
  int m_maxRedirects = 10;
  int m_redirects = 0;            // followed for the current get
  std::vector<std::string> m_visited;  // the URLs of the current get's redirect chain
  std::unique_ptr<char[]> m_recvBuffer;
  std::size_t m_bufferSize = 0;
  std::string m_pageBuffer;
  int m_linkCount = 0;
  int m_linkIndex = 0;
  std::uint64_t m_contentLength = 0;
  std::uint64_t m_received = 0;
  std::string m_localPath;
  bool m_localPathIsFolder = false;  // seen a folder by an earlier get; asked again on a failure
  SUrlParts m_url;          // the URL now requested (a redirect's, after one)
  std::string m_namePath;   // the path of the script's URL, which names the local file
  std::uint16_t m_port = 80;  // the server's port for the current URL
  std::uint16_t m_remotePort = 80;
  std::string m_pattern;
  std::string m_notPattern;
  std::string m_proxyHost;
  std::string m_target;    // the path and query as sent to a server
  std::string m_proxyUrl;  // the whole URL as sent to a proxy
  std::uint16_t m_proxyPort = 8080;
  std::string m_peerHost;  // where the connection goes (server or proxy), for texts
  std::uint16_t m_peerPort = 0;
};
