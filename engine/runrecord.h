// CRunRecord: what a run leaves for monitoring: the totals of its transfers by group, the JSON
// lines of -J: (one object per finished transfer and one at the run's end, each line appended
// whole in one write) and the metrics file of -M: (replaced atomically at the run's end). The
// engine owns one and hands it texts already masked; it never masks and never logs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "platform/uniquefd.h"

struct STransferOutcome {
  std::string group;    // the group word: "ftp", "http", "smtp"
  std::string command;  // "get", "put", "send"
  std::string remote;   // the remote name or URL; a mail server's "HOST:PORT"
  std::string local;    // the full local path; empty when none was made
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool ok = false;
  std::string error;  // empty when ok
};

struct SRunOutcome {
  std::string script;  // the full path of the script
  std::time_t start = 0;
  std::time_t end = 0;
  double seconds = 0;  // measured on a steady clock
  int exitCode = 0;
  std::optional<std::string> error;
};

class CRunRecord {
 public:
  struct STotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
  };

  CRunRecord() = default;
  CRunRecord(const CRunRecord&) = delete;
  CRunRecord& operator=(const CRunRecord&) = delete;

  void SetJsonLinesPath(const std::string& path) { m_jsonPath = path; }
  void SetMetricsPath(const std::string& path) { m_metricsPath = path; }
  // Groups always listed in the metrics, so their series exist from the first run.
  void AddGroup(const std::string& group) { m_totals[group]; }

  // Counts a successful transfer and appends its line.
  void AddTransfer(const STransferOutcome& outcome);
  // Appends the run's line and writes the metrics file; once per run.
  void EndRun(const SRunOutcome& outcome);

  static std::string TransferLine(const STransferOutcome& outcome);
  std::string RunLine(const SRunOutcome& outcome) const;
  std::string MetricsText(const SRunOutcome& outcome) const;

 private:
  void AppendLine(const std::string& line);
  void CutPartLine(off_t written);
  static void Warn(const std::string& what, const std::string& path, const char* reason);

  std::string m_jsonPath;
  std::string m_metricsPath;
  CUniqueFd m_jsonFd;
  bool m_jsonFailed = false;  // said once on standard error
  bool m_ended = false;
  std::map<std::string, STotals> m_totals;
};

// A text as a JSON string, quotes included: valid UTF-8 stays, other bytes are read as Latin-1.
std::string JsonString(const std::string& text);
// "2027-01-02T18:33:46Z"
std::string IsoUtcTime(std::time_t when);
