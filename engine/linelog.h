// CLineLog: logs the text a peer sends, one whole line at a time, however the stream is cut into
// reads, so a secret split by a read is still masked and no prefix lands inside a line. The
// connection's handler owns one per text stream. It holds at most about kHeldLine bytes of an
// unfinished line: a longer one is written in pieces cut where no secret can straddle them.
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

  int m_level;
  std::string m_held;
  bool m_continued = false;  // the held line's head is already in the log
};
