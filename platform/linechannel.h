// CLineChannel: a line-oriented dialogue over one IStream (the FTP control connection, the SMTP
// dialogue): a write queue that continues short writes, and replies cut into whole lines however
// long they are and however the reads split them, ended by LF or CR LF. CLineSplitter is its
// cutting part alone. The protocol handler owns both; the channel borrows the stream (the top
// layer, re-pointed when an upgrade wraps it), never closes it and never judges what a line means.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

// One complete line, its line end removed.
struct SLine {
  std::string text;
  bool cut = false;  // the line was longer than the kept head: the rest was skipped
};

class CLineSplitter {
 public:
  static constexpr std::size_t kDefaultKept = 4096;

  explicit CLineSplitter(std::size_t keptLine = kDefaultKept) : m_kept(keptLine) {}

  // Appends each line the bytes complete to `lines`. Text after the last LF waits for the next
  // bytes. Of a longer line only the first keptLine bytes are held (counting a CR before its LF),
  // so a peer cannot make the memory grow; the rest is skipped up to the line end. A CR
  // that ends the held head is taken for the line end.
  void Feed(const char* bytes, std::size_t count, std::vector<SLine>& lines);
  // Bytes of a line not yet ended are held.
  bool Partial() const { return !m_partial.empty() || m_dropped != 0; }
  void Reset();

 private:
  std::size_t m_kept;
  std::string m_partial;
  std::size_t m_dropped = 0;  // bytes of the line in progress beyond the kept head
  char m_lastDropped = 0;
};

class CLineChannel {
 public:
  explicit CLineChannel(IStream& stream, std::size_t keptLine = CLineSplitter::kDefaultKept)
      : m_stream(&stream), m_splitter(keptLine) {}
  CLineChannel(const CLineChannel&) = delete;
  CLineChannel& operator=(const CLineChannel&) = delete;

  // The most one Receive reads; false (the old size kept) when the memory cannot be had.
  bool SetReadSize(std::size_t size);

  // Queues the bytes behind any still unsent and writes what the stream takes now; the rest goes
  // out from Flush. No error, or that of a failed write (the queue is dropped then).
  SStreamError Send(std::string_view bytes);
  // Call from the stream's Writable notice: writes on from the queue. No error, or the write's.
  SStreamError Flush();
  std::size_t Queued() const { return m_queue.size() - m_queueStart; }

  // One read from the stream; call it once per Readable notice. The byte count, with the lines
  // the read completed in Lines() and its raw bytes in Received(); 0 when the peer has closed;
  // -1 with `error` set (WouldBlock: nothing waiting).
  long Receive(SStreamError& error);
  std::string_view Received() const { return m_received; }
  const std::vector<SLine>& Lines() const { return m_lines; }

  // For a new connection: the line in progress, the queue and the last lines are dropped.
  void Reset();
  // Part of a line is held: bytes came after the last whole line (an upgrade refuses them).
  bool Buffered() const { return m_splitter.Partial(); }
  // The dialogue goes on over `stream` (the new top layer after an upgrade); nothing is dropped.
  void Repoint(IStream& stream) { m_stream = &stream; }

 private:
  IStream* m_stream;
  CLineSplitter m_splitter;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_bufferSize = 0;
  std::string_view m_received;
  std::vector<SLine> m_lines;
  std::string m_queue;
  std::size_t m_queueStart = 0;
};
