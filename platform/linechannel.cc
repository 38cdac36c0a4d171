/*
 * Turns a byte stream into whole lines on the way in and keeps unsent bytes on the way out.
 * Receive makes one read into a reused buffer and feeds it to the splitter, which carries an
 * unfinished line over to the next read. Send and Flush share a queue and a start offset that
 * advances with each write; the queue is emptied once all is sent or a write fails.
 */
#include "platform/linechannel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/stream.h"

namespace {

constexpr std::size_t kFirstReadSize = 4096;

}  // namespace

void CLineSplitter::Feed(const char* bytes, std::size_t count, std::vector<SLine>& lines) {
  const char* end = bytes + count;
  while (bytes < end) {
    const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', end - bytes));
    const char* stop = lf ? lf : end;
    std::size_t length = static_cast<std::size_t>(stop - bytes);
    // With 8 kept and "1234" held, "56789" finds room for 4: "5678" is added and the "9" only
    // counted as dropped.
    std::size_t room = m_kept - std::min(m_partial.size(), m_kept);
    std::size_t taken = std::min(room, length);
    m_partial.append(bytes, taken);
    if (taken < length) {
      m_dropped += length - taken;
      m_lastDropped = stop[-1];
    }
    if (!lf) break;
    SLine line;
    line.text = std::move(m_partial);
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    // A CR the head had no room for is the line end, not a lost part of the line.
    line.cut = m_dropped > 1 || (m_dropped == 1 && m_lastDropped != '\r');
    lines.push_back(std::move(line));
    // A moved-from string has no guaranteed content, so it is cleared before the next line.
    m_partial.clear();
    m_dropped = 0;
    bytes = lf + 1;
  }
}

void CLineSplitter::Reset() {
  m_partial.clear();
  m_dropped = 0;
}

bool CLineChannel::SetReadSize(std::size_t size) {
  if (size == 0) return false;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return false;
  m_buffer = std::move(buffer);
  m_bufferSize = size;
  // The old view pointed into the buffer just replaced.
  m_received = {};
  return true;
}

SStreamError CLineChannel::Send(std::string_view bytes) {
  m_queue.append(bytes);
  return Flush();
}

SStreamError CLineChannel::Flush() {
  while (m_queueStart < m_queue.size()) {
    SStreamError error;
    long sent = m_stream->Write(m_queue.data() + m_queueStart, m_queue.size() - m_queueStart, error);
    if (sent < 0) {
      if (error.WouldBlock()) return {};  // the Writable notice brings us back
      m_queue.clear();
      m_queueStart = 0;
      // A stream may fail without giving a code; the caller must still see an error.
      if (!error) error.Set(kSocketNotOpen, "send");
      return error;
    }
    if (sent == 0) return {};
    m_queueStart += static_cast<std::size_t>(sent);
  }
  m_queue.clear();
  m_queueStart = 0;
  return {};
}

long CLineChannel::Receive(SStreamError& error) {
  // Cleared before the read, so a failed or empty one does not show the previous lines again.
  m_lines.clear();
  m_received = {};
  if (!m_buffer && !SetReadSize(kFirstReadSize)) {
    error.Set(kSocketNoBuffer);
    return -1;
  }
  long got = m_stream->Read(m_buffer.get(), m_bufferSize, error);
  if (got <= 0) return got;
  m_received = std::string_view(m_buffer.get(), static_cast<std::size_t>(got));
  m_splitter.Feed(m_buffer.get(), static_cast<std::size_t>(got), m_lines);
  return got;
}

void CLineChannel::Reset() {
  m_splitter.Reset();
  m_lines.clear();
  m_received = {};
  m_queue.clear();
  m_queueStart = 0;
}
