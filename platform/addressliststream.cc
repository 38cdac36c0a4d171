/*
 * Connects to one address after another and then passes calls through to the TCP stream that
 * answered. Connect starts the first attempt; a refusal, reported by OnClosed, or the end of the
 * time slice leads to AttemptFailed, which starts the next or reports the last error. m_connecting
 * tells the two phases apart: while it is set, notices from the TCP stream steer the list and data
 * calls are held off; afterwards both are forwarded, with this object as the stream the observer
 * sees.
 */
#include "platform/addressliststream.h"

#include <algorithm>

#include "platform/looptimer.h"
#include "platform/tcpstream.h"

CAddressListStream::CAddressListStream(CMessageLoop& loop, const SStreamRequest& request,
                                       std::uint64_t timeoutMs, SConnectPolicy::Note note)
    : m_loop(loop),
      m_host(request.host),
      m_port(request.port),
      m_addresses(request.addresses),
      m_purpose(request.purpose),
      m_timeoutMs(timeoutMs),
      m_note(std::move(note)) {}

CAddressListStream::~CAddressListStream() = default;

// With one address, " at ADDRESS" is added only if the host is a name: "six.test port 21 at ::1",
// but "::1 port 21" for a literal. `tried` above 1 selects the list form.
std::string CAddressListStream::FailureContext(const std::string& host, std::uint16_t port,
                                               const SNetAddress& last, std::size_t tried) {
  const std::string address = last.Text();
  std::string text = (host.empty() ? address : host) + " port " + std::to_string(port);
  if (tried > 1) return text + ", the last of " + std::to_string(tried) + " addresses: " + address;
  if (!host.empty() && host != address) text += " at " + address;
  return text;
}

SStreamError CAddressListStream::Connect(const SNetAddress&) {
  SStreamError error;
  // m_tcp stays set after a failure and after Close, so a used stream cannot be connected again; a
  // new try needs a new object.
  if (m_connecting || m_tcp) {
    error.Set(kSocketInvalid, "connect");  // one list, one attempt
    return error;
  }
  if (m_addresses.empty()) {
    error.Set(kSocketInvalid, "connect");
    return error;
  }
  // One deadline for the whole list, set once; StartSlice divides what is left of it at each
  // attempt.
  m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
  m_connecting = true;
  if (StartNext(error)) {
    error.Set(kSocketWouldBlock);
    return error;
  }
  m_connecting = false;
  if (m_addresses.size() > 1 || !m_host.empty())
    error.text = FailureContext(m_host, m_port, m_current, m_addresses.size());
  return error;
}

bool CAddressListStream::StartNext(SStreamError& error) {
  while (m_next < m_addresses.size()) {
    m_current = m_addresses[m_next++];
    m_current.SetPort(m_port);
    // The attempt given up may be the one whose notice runs now: it goes at the next attempt.
    if (m_tcp) m_tcp->Close();
    m_retired = std::move(m_tcp);
    m_tcp = std::make_unique<CTcpStream>(m_loop);
    error = Attempt();
    // A connect that reports no error at once is treated like a pending one: m_connecting stays
    // set until OnConnected arrives.
    if (!error || error.WouldBlock()) {
      error = {};
      StartSlice();
      return true;
    }
    // Only a failure with another address to follow is noted here; the last one goes back to the
    // caller in `error`.
    if (m_next < m_addresses.size()) Tell(&error);
  }
  return false;
}

// Each failing step records its call name, which StreamCallErrorText prints as "Network error
// socket() N, ...".
SStreamError CAddressListStream::Attempt() {
  SStreamError error;
  if (int code = m_tcp->Create(m_current.Family())) {
    error.Set(code, "socket");
    return error;
  }
  if (int code = m_tcp->Watch()) {
    error.Set(code, "WSAAsyncSelect");
    return error;
  }
  if (m_purpose == EStreamPurpose::bulk) {
    if (int code = m_tcp->Bind(SNetAddress::Any(m_current.Family()))) {
      error.Set(code, "bind");
      return error;
    }
    // Bulk bytes ending with a close gain nothing from holding back the tail of a chunk until
    // the peer acknowledges the one before.
    m_tcp->SetNoDelay(true);
  }
  // Set before Connect, so that the notices of this attempt have a receiver.
  m_tcp->SetObserver(this);
  error = m_tcp->Connect(m_current);
  if (error && !*error.call) error.call = "connect";
  return error;
}

// Each address left gets an equal share of the time left, so one that never answers cannot use
// up the time of those after it. The last one has all that is left, and the handler's own wait
// for the connect (the same time) ends it.
void CAddressListStream::StartSlice() {
  // Must come before the return below: the slice of a refused address would otherwise keep running
  // and cut short the last one.
  if (m_slice) m_slice->Stop();
  if (m_timeoutMs == 0 || m_next >= m_addresses.size()) return;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        m_deadline - std::chrono::steady_clock::now())
                        .count();
  // m_next is already past the current address, hence the + 1. With 600 ms and two addresses the
  // first gets 600 / 2 = 300 ms; with three and 900 ms, a first one that refuses at once leaves
  // about 450 ms for the second.
  const auto remaining = static_cast<long long>(m_addresses.size() - m_next + 1);
  // At least 1 ms, since `left` can be zero or negative once the deadline has passed; the upper
  // bound fits the timer's unsigned.
  const long long share = std::clamp<long long>(left / remaining, 1, 0x7fffffff);
  if (!m_slice) m_slice = std::make_unique<CLoopTimer>(m_loop, [this] { OnSliceEnded(); });
  m_slice->StartOnce(static_cast<unsigned>(share));
}

void CAddressListStream::OnSliceEnded() {
  if (!m_connecting) return;
  SStreamError timedOut;
  timedOut.Set(kSocketTimedOut, "connect");
  AttemptFailed(timedOut);
}

void CAddressListStream::AttemptFailed(const SStreamError& failed) {
  // Told before StartNext, which moves m_current and m_next on to another address.
  if (m_next < m_addresses.size()) Tell(&failed);
  SStreamError error;
  if (StartNext(error)) return;
  m_connecting = false;
  if (m_slice) m_slice->Stop();
  // StartNext sets `error` only if it tried further addresses and none could begin; that failure
  // is then the latest. With no address left it stays empty and `failed` is the last.
  SStreamError last = error ? error : failed;
  last.text = FailureContext(m_host, m_port, m_current, m_addresses.size());
  if (m_observer) m_observer->OnClosed(*this, last);
}

// A null `failed` means connected. The last field says only that the list holds more addresses,
// not that they will be tried.
void CAddressListStream::Tell(const SStreamError* failed) const {
  if (!m_note) return;
  m_note(SConnectNote{m_current, m_purpose, failed, m_next < m_addresses.size()});
}

void CAddressListStream::OnConnected(IStream&) {
  // Cleared before the observer is told, because Read and Write answer would-block while it is set
  // and the observer may call them from its notice.
  m_connecting = false;
  if (m_slice) m_slice->Stop();
  Tell(nullptr);
  if (m_observer) m_observer->OnConnected(*this);
}

void CAddressListStream::OnReadable(IStream&) {
  if (m_observer) m_observer->OnReadable(*this);
}

void CAddressListStream::OnWritable(IStream&) {
  if (m_observer) m_observer->OnWritable(*this);
}

void CAddressListStream::OnClosed(IStream&, const SStreamError& error) {
  // During the connect a close means this address failed, not that the connection ended, so the
  // observer is not told yet.
  if (m_connecting) {
    AttemptFailed(error);
    return;
  }
  if (m_observer) m_observer->OnClosed(*this, error);
}

IStream* CAddressListStream::NextLayer() { return m_tcp.get(); }

long CAddressListStream::Read(void* data, std::size_t length, SStreamError& error) {
  // Before Connect there is no stream, so the error is not-open; during the connect it is
  // would-block, as the current TCP stream may still be replaced by the next attempt's.
  if (!m_tcp || m_connecting) {
    error.Set(m_tcp ? kSocketWouldBlock : kSocketNotOpen, "recv");
    return -1;
  }
  return m_tcp->Read(data, length, error);
}

long CAddressListStream::Write(const void* data, std::size_t length, SStreamError& error) {
  if (!m_tcp || m_connecting) {
    error.Set(m_tcp ? kSocketWouldBlock : kSocketNotOpen, "send");
    return -1;
  }
  return m_tcp->Write(data, length, error);
}

SStreamError CAddressListStream::Shutdown() {
  if (m_tcp && !m_connecting) return m_tcp->Shutdown();
  SStreamError error;
  error.Set(kSocketNotConnected, "shutdown");
  return error;
}

void CAddressListStream::Close() {
  // Clearing this first makes a late slice end do nothing, so no further address is tried after
  // Close.
  m_connecting = false;
  if (m_slice) m_slice->Stop();
  if (m_tcp) m_tcp->Close();
}

bool CAddressListStream::IsOpen() const { return m_tcp && m_tcp->IsOpen(); }

int CAddressListStream::PeerAddress(SNetAddress& address) const {
  if (!m_tcp || m_connecting) return kSocketNotConnected;
  return m_tcp->PeerAddress(address);
}

// Unlike PeerAddress, this also answers for an attempt still under way.
int CAddressListStream::LocalAddress(SNetAddress& address) const {
  return m_tcp ? m_tcp->LocalAddress(address) : kSocketNotOpen;
}

int CAddressListStream::ReceiveBufferSize(int& size) const {
  return m_tcp ? m_tcp->ReceiveBufferSize(size) : kSocketNotOpen;
}

bool CAddressListStream::DataWaiting() const {
  return m_tcp && !m_connecting && m_tcp->DataWaiting();
}

// A request made during the connect is dropped, not kept for later; the same holds for
// RequestWritable.
void CAddressListStream::RequestReadable() {
  if (m_tcp && !m_connecting) m_tcp->RequestReadable();
}

void CAddressListStream::RequestWritable() {
  if (m_tcp && !m_connecting) m_tcp->RequestWritable();
}
