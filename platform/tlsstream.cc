/*
 * Moves bytes between the stream below and m_engine: Pull feeds ciphertext in, Read takes
 * plaintext out, Write encrypts, and FlushOut sends what the engine produced. Notices from below
 * enter through the Next... methods, which advance the handshake while it runs and otherwise
 * decide whether the owner hears anything. m_state gates the owner's calls, while the m_owner...,
 * m_read... and m_write... flags keep notices from being lost or repeated. The end of the data is
 * recorded first and told afterwards, so plaintext still buffered reaches the owner before Closed
 * does.
 */
#include "platform/tlsstream.h"

#include "platform/socketerror.h"

namespace {

constexpr std::size_t kPullSize = 64 * 1024;
// With kPullSize this bounds one Read to 16 * 64 KiB = 1 MiB of ciphertext, so a fast peer cannot
// hold the loop in a single call.
constexpr int kMaxPulls = 16;  // reads of the stream below one Read may make
constexpr std::size_t kWriteBurst = 256 * 1024;  // plaintext one Write may take
constexpr int kShutdownError = kSocketShutDown;  // a write after Shutdown

}  // namespace

CTlsStream::CTlsStream(std::unique_ptr<IStream> next, const STlsSettings& settings,
                       const std::string& host, ITlsSessionStore* sessions)
    : m_next(std::move(next)) {
  m_next->SetObserver(this);
  // A constructor has no result to return, so a failed Start is kept in m_failure, and Connect or
  // StartHandshake reports it.
  if (!m_engine.Start(settings, host, sessions)) {
    m_failure = m_engine.FailureText();
    m_state = EState::closed;
  }
}

// Members are destroyed in reverse order, m_engine before m_next, so a notice from the stream
// below during its own destruction would reach members that are already gone.
CTlsStream::~CTlsStream() { m_next->SetObserver(nullptr); }

SStreamError CTlsStream::Connect(const SNetAddress& to) {
  SStreamError error;
  if (!m_failure.empty()) {
    SetError(error, kTlsFailure);
    return error;
  }
  error = m_next->Connect(to);
  // Even when the stream below connects at once the owner gets WouldBlock, because the connection
  // counts as made only when StepHandshake calls OnConnected.
  if (!error) {
    int result = StartHandshake();
    if (result != kSocketWouldBlock) SetError(error, result);
    else error.Set(kSocketWouldBlock, "connect");
    return error;
  }
  if (error.WouldBlock()) m_state = EState::handshaking;
  return error;
}

void CTlsStream::SetError(SStreamError& error, int code) const {
  error.Set(code);
  if (code == kTlsFailure) error.text = m_failure;
  if (code == kTlsNoCloseNotify) error.text = kTlsNoCloseNotifyText;
}

int CTlsStream::StartHandshake() {
  if (!m_failure.empty()) return kTlsFailure;
  m_state = EState::handshaking;
  if (m_engine.Handshake() == CTlsEngine::EResult::failed) {
    m_failure = m_engine.FailureText();
    m_state = EState::closed;
    return kTlsFailure;
  }
  SStreamError error;
  if (!FlushOut(error)) return error.code;
  return kSocketWouldBlock;
}

// The text is stored before DeliverClosed runs, since SetError copies it from m_failure into the
// error the owner receives.
int CTlsStream::Failed(const std::string& text) {
  m_failure = text;
  return DeliverClosed(kTlsFailure);
}

int CTlsStream::StepHandshake() {
  CTlsEngine::EResult result = m_engine.Handshake();
  SStreamError error;
  // Flushing comes before the result is judged, so that an alert the engine queued on failure
  // still gets its chance to leave.
  if (!FlushOut(error)) return DeliverClosed(error.code);
  if (result == CTlsEngine::EResult::failed) return Failed(m_engine.FailureText());
  if (result != CTlsEngine::EResult::done) return 1;
  m_state = EState::open;
  // The first Writable of the contract; plaintext that came with the last handshake flight
  // gets its Readable.
  m_writeOwed = true;
  m_next->RequestWritable();
  if (m_engine.PlainWaiting()) m_next->RequestReadable();
  if (m_observer) m_observer->OnConnected(*this);
  return 1;
}

long CTlsStream::Pull(SStreamError& error) {
  if (m_pullBuffer.empty()) m_pullBuffer.resize(kPullSize);
  m_nextSkipped = false;
  long got = m_next->Read(m_pullBuffer.data(), m_pullBuffer.size(), error);
  if (got > 0) m_engine.PutCipher(m_pullBuffer.data(), static_cast<std::size_t>(got));
  if (got == 0) m_nextEnded = true;
  return got;
}

// True means no hard failure, not that everything left: on WouldBlock `error` stays filled and the
// rest waits in the engine, so callers look at OutSize().
bool CTlsStream::FlushOut(SStreamError& error) {
  while (m_engine.OutSize() > 0) {
    long sent = m_next->Write(m_engine.OutData(), m_engine.OutSize(), error);
    if (sent < 0) {
      if (error.WouldBlock()) return true;  // the stream below says Writable later
      return false;
    }
    m_engine.Consumed(static_cast<std::size_t>(sent));
  }
  // Reached only with the out buffer empty, so the stream below is shut down after the last byte
  // of close_notify and never in front of it.
  if (m_shutdownPending) {
    m_shutdownPending = false;
    m_shutdownDone = true;
    m_next->Shutdown();
  }
  return true;
}

CTlsStream::EProbe CTlsStream::Probe(SStreamError& error) {
  // The first round peeks at what the engine already holds, the second at what one Pull added. If
  // that Pull brought only a session ticket or part of a record, the second peek finds nothing and
  // the answer is none, so the owner is not woken for it.
  for (int round = 0; round < 2; ++round) {
    char byte;
    CTlsEngine::EResult result;
    // A peek takes the records that carry no plaintext (tickets) without handing anything out.
    if (m_engine.Peek(&byte, 1, result) > 0) return EProbe::plain;
    if (result == CTlsEngine::EResult::closed) return EProbe::end;
    if (result == CTlsEngine::EResult::failed) {
      m_failure = m_engine.FailureText();
      SetError(error, kTlsFailure);
      return EProbe::failed;
    }
    if (round == 1) break;
    if (m_nextEnded) return EProbe::end;
    long got = Pull(error);
    if (got == 0) return EProbe::end;
    if (got < 0) return error.WouldBlock() ? EProbe::none : EProbe::failed;
  }
  return EProbe::none;
}

int CTlsStream::DeliverReadable() {
  // A requested notice comes after the end too, as TCP's does: the Read then gives the end.
  const bool requestedAfterEnd = m_readRequested && m_closeSent && m_next->IsOpen();
  if (!requestedAfterEnd && (m_closeSent || m_state != EState::open)) return 1;
  // An explicit request is answered without probing, so the owner's Read may find nothing and
  // return WouldBlock.
  if (m_readRequested) {
    m_readRequested = false;
    m_ownerArmed = false;
    if (m_observer) m_observer->OnReadable(*this);
    return 1;
  }
  // The owner has not read since its last Readable, so a second one is held back. m_nextSkipped
  // remembers it, and Read either pulls the bytes or asks below for a new notice.
  if (!m_ownerArmed) {
    m_nextSkipped = true;  // the owner's next Read takes it
    return 1;
  }
  if (m_endSeen) return DeliverClosed(m_endError);
  SStreamError error;
  switch (Probe(error)) {
    case EProbe::none:
      return 1;
    case EProbe::end:
      return DeliverClosed(EndCode());
    case EProbe::failed:
      return DeliverClosed(error.code);
    case EProbe::plain:
      break;
  }
  m_ownerArmed = false;
  if (m_observer) m_observer->OnReadable(*this);
  return 1;
}

int CTlsStream::DeliverClosed(int error) {
  if (m_closeSent) return 1;
  // Flag and state are set before the callback, so an owner that calls Read or Shutdown from
  // OnClosed already meets the closed stream.
  m_closeSent = true;
  m_closeError = error;
  m_state = EState::closed;
  if (m_observer) {
    SStreamError closed;
    if (error != 0) SetError(closed, error);
    m_observer->OnClosed(*this, closed);
  }
  return 1;
}

// Read calls this instead of DeliverClosed so that the owner is not called back from inside its
// own Read.
void CTlsStream::SetEnd(int error) {
  m_endSeen = true;
  m_endError = error;
  m_next->RequestReadable();  // Closed follows through the loop
}

long CTlsStream::Read(void* data, std::size_t length, SStreamError& error) {
  if (m_state != EState::open) {
    // An end without close_notify is repeated on every later Read; falling through would return 0,
    // which means a clean end.
    if (m_closeSent && m_closeError == kTlsNoCloseNotify) {
      SetError(error, kTlsNoCloseNotify);
      return -1;
    }
    SetError(error, m_state == EState::closed && !m_failure.empty() ? kTlsFailure
                                                                    : kSocketWouldBlock);
    return m_closeSent && m_failure.empty() ? 0 : -1;
  }
  m_ownerArmed = true;
  if (m_endSeen) {
    if (m_endError == 0) return 0;
    SetError(error, m_endError);
    return -1;
  }
  // One call fills as much of the owner's buffer as the records at hand allow: a record is
  // 16 KiB at most, and a notice through the loop for each would cost more than the copy.
  char* out = static_cast<char*>(data);
  std::size_t total = 0;
  int pulls = 0;
  bool ended = false;
  while (total < length) {
    CTlsEngine::EResult result;
    long got = m_engine.Read(out + total, length - total, result);
    if (got > 0) {
      total += static_cast<std::size_t>(got);
      continue;
    }
    if (result == CTlsEngine::EResult::closed) {
      ended = true;
      break;
    }
    if (result == CTlsEngine::EResult::failed) {
      if (total > 0) break;  // the next Read meets the failure again
      m_failure = m_engine.FailureText();
      SetError(error, kTlsFailure);
      return -1;
    }
    if (m_nextEnded) {
      ended = true;
      break;
    }
    if (pulls == kMaxPulls) break;
    ++pulls;
    long pulled = Pull(error);
    if (pulled == 0) {
      ended = true;
      break;
    }
    if (pulled < 0) {
      if (total > 0) break;
      return -1;  // WouldBlock included: the stream below was read, so its notice follows
    }
  }
  SStreamError flushError;
  FlushOut(flushError);  // a key update's answer
  if (total == 0) {
    if (ended) {
      const int code = EndCode();
      SetEnd(code);
      if (code == 0) return 0;
      SetError(error, code);
      return -1;
    }
    error.Set(kSocketWouldBlock, "recv");
    return -1;
  }
  // Bytes already in the engine cause no notice from below, so one is requested. With a 4096-byte
  // buffer and a full 16384-byte record, the first Read returns 4096 and leaves 12288, which only
  // this request announces.
  if (ended || m_engine.PlainWaiting() || m_nextSkipped) {
    m_nextSkipped = false;
    m_next->RequestReadable();
  }
  return static_cast<long>(total);
}

long CTlsStream::Write(const void* data, std::size_t length, SStreamError& error) {
  if (m_state != EState::open) {
    SetError(error, m_state == EState::closed && !m_failure.empty() ? kTlsFailure
                                                                    : kSocketWouldBlock);
    return -1;
  }
  if (m_shutdownPending || m_shutdownDone) {
    error.Set(kShutdownError, "send");
    return -1;
  }
  // Ciphertext left from an earlier call goes first; if some still waits, the loop below does not
  // run and the owner gets WouldBlock.
  if (!FlushOut(error)) return -1;
  std::size_t taken = 0;
  const char* bytes = static_cast<const char*>(data);
  // Encrypting stops as soon as ciphertext is stuck, so no more than the last call's output piles
  // up. For 300000 bytes in full 16384-byte records and a stream below that takes everything, it
  // stops after 16 records with 262144 taken, and the other 37856 wait for Writable.
  while (taken < length && taken < kWriteBurst && m_engine.OutSize() == 0) {
    CTlsEngine::EResult result;
    long put = m_engine.Write(bytes + taken, length - taken, result);
    if (put <= 0) {
      if (result == CTlsEngine::EResult::failed) {
        m_failure = m_engine.FailureText();
        SetError(error, kTlsFailure);
        return -1;
      }
      break;
    }
    taken += static_cast<std::size_t>(put);
    if (!FlushOut(error)) return -1;
  }
  if (taken < length) {
    m_writeOwed = true;
    // With nothing left to send below, no Writable would come from there.
    if (m_engine.OutSize() == 0) m_next->RequestWritable();
  }
  if (taken == 0) {
    error.Set(kSocketWouldBlock, "send");
    return -1;
  }
  // Bytes counted here are encrypted already, even if their ciphertext still waits in the engine,
  // so the owner must continue after them and not send them again.
  return static_cast<long>(taken);
}

SStreamError CTlsStream::Shutdown() {
  // After the peer's close_notify ours still answers it, as a clean end has both.
  const bool answering = m_closeSent && m_failure.empty() && m_engine.HandshakeDone();
  if (m_state != EState::open && !answering) return m_next->Shutdown();
  if (m_shutdownPending || m_shutdownDone) return {};
  m_engine.SendCloseNotify();
  // Set before FlushOut, which shuts the stream below down once the buffer is empty. If
  // close_notify cannot leave now, the flag stays and NextWritable finishes the job through
  // FlushOut.
  m_shutdownPending = true;
  SStreamError error;
  if (FlushOut(error)) return {};
  return error;
}

void CTlsStream::Close() {
  m_next->Close();
  m_state = EState::closed;
}

bool CTlsStream::DataWaiting() const {
  // Ciphertext below counts too, so true does not promise plaintext: it may be a ticket or an
  // incomplete record.
  return m_engine.PlainWaiting() || m_next->DataWaiting();
}

void CTlsStream::RequestReadable() {
  m_readRequested = true;
  m_next->RequestReadable();
}

void CTlsStream::RequestWritable() {
  m_writeRequested = true;
  m_next->RequestWritable();
}

int CTlsStream::NextConnected() {
  // Idle too: the stream below may have begun its connect before this layer was put on it.
  if (m_state != EState::handshaking && m_state != EState::idle) return 1;
  int result = StartHandshake();
  if (result == kTlsFailure) return DeliverClosed(kTlsFailure);
  if (result != kSocketWouldBlock) return DeliverClosed(result);
  return 1;
}

int CTlsStream::NextReadable() {
  if (m_state == EState::handshaking) {
    SStreamError error;
    long got = Pull(error);
    if (got == 0) return Failed("the connection closed during the TLS handshake");
    if (got < 0) return error.WouldBlock() ? 1 : DeliverClosed(error.code);
    return StepHandshake();
  }
  return DeliverReadable();
}

int CTlsStream::NextWritable() {
  SStreamError error;
  // Runs before the state check because a close_notify that answers the peer's may still be
  // waiting after m_state became closed.
  if (!FlushOut(error)) return DeliverClosed(error.code);
  if (m_state != EState::open || m_engine.OutSize() > 0) return 1;
  if (!m_writeOwed && !m_writeRequested) return 1;
  // Both flags are cleared before the callback, since a short Write or a new request inside
  // OnWritable sets them again.
  m_writeOwed = false;
  m_writeRequested = false;
  if (m_observer) m_observer->OnWritable(*this);
  return 1;
}

int CTlsStream::NextClosed(int error) {
  if (m_closeSent) return 1;
  if (m_state == EState::handshaking) {
    if (error == 0) return Failed("the connection closed during the TLS handshake");
    return DeliverClosed(error);
  }
  if (error != 0) return DeliverClosed(error);
  // A plain end below may still leave decrypted or buffered records in the engine. DeliverReadable
  // announces those first, and Closed follows once Probe or Read finds nothing more.
  m_nextEnded = true;
  return DeliverReadable();
}
