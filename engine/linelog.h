// CLineLog: logs the text a peer sends, one whole line at a time, however the stream is cut into
// reads, so a secret split by a read is still masked and no prefix lands inside a line. The
// connection's handler owns one per text stream. It holds at most about kHeldLine bytes of an
// unfinished line: a longer one is written in pieces, each masked with the bytes before it, so no
// secret shows whether it begins in one piece and ends in the next.
// It never reads sockets and never judges the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CScriptEngine;

class CLineLog {
 public:
  static constexpr std::size_t kHeldLine = 1 << 20;

  explicit CLineLog(int level) : m_level(level) {}

  // Logs every line that `bytes` completes; keeps the unfinished rest for the next call.
  void Add(CScriptEngine& engine, std::string_view bytes);
  // Logs what is held (the text after the last line end counts too) and starts afresh.
  void Flush(CScriptEngine& engine);
  // Drops what is held without logging it.
  void Reset();

 private:
  void Write(CScriptEngine& engine, std::string_view text);
  // Writes m_held from m_written to its end and starts afresh.
  void WriteHeld(CScriptEngine& engine);

  int m_level;
  std::string m_held;
  std::size_t m_written = 0;  // bytes at the head of m_held already in the log, kept for matching
  bool m_continued = false;   // the held line's head is already in the log
};
