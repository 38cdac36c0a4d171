// IRunLog and IRunDisplay: the engine's log and progress display as a worker thread may use
// them. Every member is thread-safe (the engine serialises log writes and guards the display), so a
// worker gets these two references and never the engine itself or its public fields. The engine
// implements both; neither owns anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class IRunLog {
 public:
  virtual ~IRunLog() = default;
  // As the engine's WriteLog: level filter, prefix, the current group's tag, secret mask.
  virtual int WriteLog(const char* text, std::size_t length, int level, int noGroupTag) = 0;
  int Write(std::string_view text, int level) { return WriteLog(text.data(), text.size(), level, 0); }
};

class IRunDisplay {
 public:
  virtual ~IRunDisplay() = default;
  virtual void SetRemoteHost(const std::string& text) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual int ShowPercent(std::uint64_t done, std::uint64_t total) = 0;
  virtual void ShowTransfer(std::uint64_t done, std::uint64_t total) = 0;
  virtual void ResetTransferDisplay() = 0;
  virtual void ShowCounters(int show) = 0;
};
