// The response of one transfer: header lines and the status check, the body decoded and
// written to the download (get) or collected for harvesting (mget, mgetc), and its end.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/dialog.h"
#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "groups/http/httpgroup.h"
#include "groups/http/httpurl.h"
#include "groups/net/savedfile.h"
#include "groups/net/tlsoptions.h"
#include "platform/currentdir.h"
#include "platform/nocase.h"
#include "platform/tlsstream.h"

namespace {

// A page kept for harvesting is held in memory; beyond this it fails instead of growing.
constexpr std::size_t kMaxPage = 16u * 1024 * 1024;


// Leading decimal digits, as atol reads them; saturates instead of wrapping.
std::uint64_t LeadingNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // The limit is 1844674407370955160; up to there, value * 10 + 9 still fits in 64 bits. A
    // larger value with another digit to come saturates.
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Text without a leading digit gives 0.
  return value;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void CHttpGroup::ResetTransfer() {
  ResetResponse();
  m_multi = 0;
  m_redirects = 0;
  m_visited.clear();
  m_linkCounted = false;
}

void CHttpGroup::ResetResponse() {
  m_skipBody = 0;
  m_inBody = 0;
  m_headerLineSeen = false;
  m_haveLength = false;
  m_chunked = false;
  m_noBody = false;
  m_complete = false;
  m_endUnconfirmed = false;
  m_status = 0;
  m_statusLine.clear();
  m_location.clear();
  m_contentLength = 0;
  m_received = 0;
  m_connected = false;
  m_requestSent = false;
  m_reusable = true;
  m_idleFailure.clear();
  m_responseBytes = 0;
  m_pageBuffer.clear();
  m_pageBuffer.shrink_to_fit();
  m_headers.Reset();
  m_chunks.Reset();
  m_decoder.Start(CBodyDecoder::BE_IDENTITY);
}

// Leaves m_done alone, so the caller still decides what becomes of the command. The constant 0
// lets a failing caller return this call's result directly.
int CHttpGroup::FailTransfer() {
  StopWatchdog();
  m_lookup.Cancel();
  CloseSocket();
  // Logged before the download is abandoned, while it is still open and its target known. The
  // engine may be null if the group was never attached.
  if (m_download.IsOpen() && m_engine)
    m_engine->LogFormat(4, false, "Incomplete download deleted, %s left as it was\r\n",
                        m_download.Target().c_str());
  m_download.Abandon();
  m_transferActive = false;
  m_requestSent = false;
  return 0;
}

// Unlike FailTransfer, this also drops the completion without calling Next, so the command does
// not advance the run.
void CHttpGroup::Abandon() {
  FailTransfer();
  m_done = {};
  // The numbered gets of a page that the error label dropped are no longer counted.
  m_linkCount = 0;
  m_linkIndex = 0;
}

int CHttpGroup::TakeBlock(const char* data, std::size_t length) {
  std::string_view block(data, length);
  while (!m_inBody) {
    std::size_t bodyStart = 0;
    CHeaderParser::EResult result = m_headers.Feed(
        block, [this](const std::string& line) { return ParseHeaderLine(line); }, bodyStart);
    if (result == CHeaderParser::HP_FAILED) {
      if (m_headers.TooLong())
        m_errorText->Format("Bad Header %s\r\n", m_headers.Pending().c_str());
      return 0;
    }
    if (result == CHeaderParser::HP_MORE) return 1;
    block.remove_prefix(bodyStart);
    if (m_status >= 100 && m_status < 200) {
      // An interim answer ("100 Continue"): the real one follows.
      m_headers.Reset();
      m_headerLineSeen = false;
      m_status = 0;
      continue;
    }
    if (!BeginBody()) return 0;
  }
  if (block.empty()) return 1;
  if (m_complete) {
    m_errorText->Format("The server sent more than the %llu bytes its Content-Length announced",
                        static_cast<unsigned long long>(m_contentLength));
    return 0;
  }
  m_received += block.size();
  if (m_chunked) {
    std::size_t used = 0;
    CChunkDecoder::EResult result =
        m_chunks.Feed(block, [this](const char* bytes, std::size_t count) {
          return TakeBody(std::string_view(bytes, count));
        }, used);
    if (result == CChunkDecoder::CD_FAILED) {
      if (m_errorText->Empty())
        m_errorText->Format("The chunked body from %s is broken: %s", PeerText().c_str(),
                            m_chunks.Error().c_str());
      return 0;
    }
    if (result == CChunkDecoder::CD_DONE) {
      m_complete = true;
      // Bytes after the last chunk belong to no response: the connection is not used again.
      if (used < block.size()) m_reusable = false;
    }
    m_engine->ShowTransfer(m_received, 0);
    return 1;
  }
  if (m_haveLength && m_received > m_contentLength) {
    m_errorText->Format("The server sent more than the %llu bytes its Content-Length announced",
                        static_cast<unsigned long long>(m_contentLength));
    return 0;
  }
  m_engine->ShowTransfer(m_received, m_contentLength);
  if (!TakeBody(block)) return 0;
  if (m_haveLength && m_received == m_contentLength) m_complete = true;
  return 1;
}

bool CHttpGroup::TakeBody(std::string_view block) {
  if (IsRedirectStatus(m_status) || (m_skipBody && !m_multi)) return true;
  if (!m_decoder.Feed(block, [this](const char* bytes, std::size_t count) {
        return TakeBodyBytes(bytes, count);
      })) {
    if (m_errorText->Empty())
      m_errorText->Format("Unable to decode the compressed body from %s: %s",
                          m_url.host.c_str(), m_decoder.Error().c_str());
    return false;
  }
  return true;
}

bool CHttpGroup::TakeContentLength(const std::string& value) {
  // "5", "5, 5": every value must agree, with each other and with an earlier header.
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::uint64_t length = LeadingNumber(std::string_view(value).substr(start, comma - start));
    if (m_haveLength && length != m_contentLength) {
      m_errorText->Format("The server sent conflicting Content-Length headers (%llu and %llu)",
                          static_cast<unsigned long long>(m_contentLength),
                          static_cast<unsigned long long>(length));
      return false;
    }
    m_contentLength = length;
    m_haveLength = true;
    start = comma + 1;
  }
  return true;
}

bool CHttpGroup::ParseHeaderLine(const std::string& line) {
  // The status line is the first line; a later header whose name starts with "http" is a
  // header like any other, and a colon in the reason text belongs to the status line.
  if (!m_headerLineSeen && StartsWithNoCase(line, "http")) {
    m_headerLineSeen = true;
    if (!CheckStatusLine(line)) return false;
    m_engine->WriteLog(line + "\r\n", 2);
    return true;
  }
  m_headerLineSeen = true;
  std::size_t colon = line.find(':');
  std::string name = line.substr(0, colon);
  std::string value;
  if (colon != std::string::npos) {
    // One cut each side: a server's run of blanks costs one pass, however long.
    const std::size_t first = line.find_first_not_of(" \t", colon + 1);
    if (first != std::string::npos)
      value = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
  }
  if (EqualsNoCase(name, "Content-Length")) {
    return TakeContentLength(value);
  } else if (EqualsNoCase(name, "Content-Encoding")) {
    m_decoder.Start(CBodyDecoder::EncodingOf(value));
  } else if (EqualsNoCase(name, "Transfer-Encoding")) {
    // Only chunked is taken apart; it is always the last coding named.
    std::size_t last = value.find_last_not_of(" \t,");
    std::size_t from = value.find_last_of(", \t", last == std::string::npos ? 0 : last);
    std::string coding = value.substr(from == std::string::npos ? 0 : from + 1,
                                      last == std::string::npos ? 0 : last - from);
    m_chunked = EqualsNoCase(coding, "chunked");
  } else if (EqualsNoCase(name, "Location")) {
    m_location = value;
  } else if (EqualsNoCase(name, "Connection")) {
    std::string lower = value;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("close") != std::string::npos) m_reusable = false;
  }
  return true;
}

bool CHttpGroup::CheckStatusLine(const std::string& line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string::npos) {
    m_errorText->Format("Bad Header %s\r\n", line.c_str());
    return false;
  }
  m_statusLine = line;
  m_status = static_cast<int>(std::min<std::uint64_t>(
      LeadingNumber(std::string_view(line).substr(blank + 1, 3)), 999));
  // An HTTP/1.0 answer closes the connection after itself unless it says otherwise.
  if (StartsWithNoCase(line, "HTTP/1.0")) m_reusable = false;
  char code = blank + 1 < line.size() ? line[blank + 1] : '\0';
  if (code == '4' || code == '5') {
    if (!m_getCannotFail) {
      m_errorText->Format("Last response from server reported an error: %s", line.c_str());
      return false;
    }
    // Skipped, not saved: the run goes on, and the JSON lines say this file failed.
    m_engine->RecordFailedTransfer(
        StringFormat("Last response from server reported an error: %s", line.c_str()));
    m_skipBody = 1;
    m_download.Abandon();
  }
  return true;
}

int CHttpGroup::BeginBody() {
  m_inBody = 1;
  if (m_chunked) m_haveLength = false;  // the chunks frame the body, not the length
  m_noBody = m_status == 204 || m_status == 304;
  if (m_noBody || (m_haveLength && m_contentLength == 0)) {
    m_contentLength = 0;
    m_haveLength = true;
    m_chunked = false;
    m_complete = true;
  }
  if (IsRedirectStatus(m_status)) return 1;
  if (m_decoder.Encoding() != CBodyDecoder::BE_IDENTITY && m_engine->m_debug)
    m_engine->WriteLog("Decoding the compressed body\r\n", 6);
  if (m_multi || m_skipBody) return 1;
  std::string name;
  const bool folderAssumed = m_localPathIsFolder;
  if (!LocalFileName(m_localPath, m_namePath, name, &m_localPathIsFolder)) {
    m_errorText->Format("Unable to create local file %s, reason: %s", name.c_str(),
                        "the URL's last component names no file");
    return 0;
  }
  int cause = m_download.Open(name);
  if (cause && folderAssumed) {
    // The folder an earlier get saw may be gone: the name is chosen again as a first get would.
    m_localPathIsFolder = false;
    if (LocalFileName(m_localPath, m_namePath, name, &m_localPathIsFolder))
      cause = m_download.Open(name);
  }
  if (cause) {
    m_errorText->Format("Unable to create local file %s, reason: %s", name.c_str(),
                        CScriptEngine::FileErrorReason(cause).c_str());
    return 0;
  }
  return 1;
}

bool CHttpGroup::TakeBodyBytes(const char* data, std::size_t length) {
  if (m_multi) {
    if (m_pageBuffer.size() + length > kMaxPage) {
      m_errorText->Format("The page at %s is larger than %zu MiB", m_url.host.c_str(),
                          kMaxPage >> 20);
      return false;
    }
    m_pageBuffer.append(data, length);
    return true;
  }
  int cause = m_download.Write(data, length);
  if (cause) {
    const std::string reason = CScriptEngine::FileErrorReason(cause);
    const std::string path = FullPath(m_download.Target());
    m_engine->LogFormat(4, false, "Writing %s failed: %s\r\n", path.c_str(), reason.c_str());
    // The folder first, as before; then the file and why.
    m_errorText->Format("Unable to write %d bytes to local file %s: %s, reason: %s",
                        static_cast<int>(length), m_localPath.c_str(), path.c_str(),
                        reason.c_str());
    return false;
  }
  return true;
}

int CHttpGroup::EndOfResponse() {
  if (!m_inBody) {
    m_errorText->Format("The connection to %s closed before the response's header block ended",
                        PeerText().c_str());
    return 0;
  }
  if (m_chunked && !m_complete) {
    m_errorText->Format("The connection to %s closed inside the chunked body",
                        PeerText().c_str());
    return 0;
  }
  if (m_haveLength && m_received < m_contentLength) {
    m_errorText->Format("The connection to %s closed after %llu of the %llu bytes announced",
                        PeerText().c_str(), static_cast<unsigned long long>(m_received),
                        static_cast<unsigned long long>(m_contentLength));
    return 0;
  }
  bool redirect = IsRedirectStatus(m_status);
  // A body that only the connection's end delimits is whole only when TLS confirmed that end:
  // a TCP end alone can be forged or come from a dying proxy.
  if (m_endUnconfirmed && !m_complete && !redirect) {
    m_errorText->Set(TlsFailureText(
        m_url.host, StringFormat("%s after %llu bytes of a body without a length; "
                                 "the body may be cut short and is not saved",
                                 kTlsNoCloseNotifyText,
                                 static_cast<unsigned long long>(m_received))));
    return 0;
  }
  if (!redirect && !(m_skipBody && !m_multi) && !m_decoder.Finish()) {
    m_errorText->Format("Unable to decode the compressed body from %s: %s", m_url.host.c_str(),
                        m_decoder.Error().c_str());
    return 0;
  }
  StopWatchdog();
  // A response framed by its length or chunks leaves the connection for the next request,
  // unless the server or the http10 setting says it ends here.
  if (m_complete && m_reusable && !m_http10 && m_stream && m_stream->IsOpen())
    m_keptPeer = PeerKey();
  else
    CloseSocket();
  if (redirect) return FollowRedirect();
  if (!m_multi) SendAhead();
  m_engine->ResetTransferDisplay();
  if (m_download.IsOpen()) {
    int cause = m_download.Commit();
    if (cause) {
      m_errorText->Format("Unable to create local file %s, reason: %s",
                          m_download.Target().c_str(), CScriptEngine::FileErrorReason(cause).c_str());
      return 0;
    }
    ReportSavedFile(*m_engine, m_download);
  }
  m_transferActive = false;
  if (m_multi) {
    std::string page;
    page.swap(m_pageBuffer);
    ScanPage(std::move(page));
  }
  m_done.Next();
  return 1;
}

int CHttpGroup::FollowRedirect() {
  m_transferActive = false;
  if (m_location.empty()) {
    m_errorText->Format("The server redirected without a Location to follow: %s",
                        m_statusLine.c_str());
    return 0;
  }
  std::string target = ResolveLink(m_url, m_location);
  m_engine->LogFormat(3, false, "Redirect to %s\r\n", target.c_str());
  if (m_maxRedirects == 0) {
    m_errorText->Format("Redirected to %s", target.c_str());
    return 0;
  }
  if (++m_redirects > m_maxRedirects) {
    m_errorText->Format("More than %d redirects, the last to %s", m_maxRedirects,
                        target.c_str());
    return 0;
  }
  std::string scheme = UrlScheme(target);
  if (!RedirectAllowed(m_url.scheme, scheme)) {
    m_errorText->Format(IsFetchedScheme(scheme)
                            ? "The redirect to %s is not followed: it leaves https for plain http"
                            : "The redirect to %s is not followed: only http and https are fetched",
                        target.c_str());
    return 0;
  }
  SUrlParts next = ParseUrl(target);
  const bool toHttps = scheme == "https" || (scheme.empty() && Https());
  const std::uint16_t schemePort = toHttps ? 443 : 80;
  std::string key = (toHttps ? "https://" : "http://") +
                    HostHeader(next.host, next.port ? next.port : toHttps ? 443 : m_remotePort,
                               schemePort) +
                    EncodeTarget(next.path.empty() ? std::string("/") : next.path);
  if (std::find(m_visited.begin(), m_visited.end(), key) != m_visited.end()) {
    m_errorText->Format("A redirect loop: %s was requested before", target.c_str());
    return 0;
  }
  ResetResponse();
  return OpenUrl(target);
}
