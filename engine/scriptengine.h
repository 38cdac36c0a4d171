// CScriptEngine: the one engine object of a run. It reads and parses script lines, keeps the
// pending list, writes the log (level filter, prefixes, group tags, secret masking), turns error
// codes into texts, drives the display and the transfer meter, and matches wildcards. The dialog
// owns it by value; it owns the script, the log, the pending lines and the display model. It
// never dispatches commands: the run controller does that with what NextCommand returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/display.h"
#include "engine/errortext.h"
#include "engine/limits.h"
#include "engine/linesecret.h"
#include "engine/nettimeout.h"
#include "engine/pendinglist.h"
#include "engine/runrecord.h"
#include "engine/runoutput.h"
#include "engine/secretmask.h"
#include "engine/transfermeter.h"
#include "platform/file.h"

class CScriptEngine : public IRunLog, public IRunDisplay {
 public:
  explicit CScriptEngine(CTransferMeter::Clock clock = nullptr);
  // Empties the pending list, closes the script, writes the end lines and closes the log.
  ~CScriptEngine() override;
  CScriptEngine(const CScriptEngine&) = delete;
  CScriptEngine& operator=(const CScriptEngine&) = delete;

  void Wire(int* automationPending, int* busy, int* automation);

  // --- script reader and parser
  int OpenScript(const std::string& tail, CErrorText& errorText);
  // Where the values of the options -1: to -5: stand in a command-line tail, by OpenScript's
  // rules (so the program can hide them from the process list).
  static TextSpans CommandLineValues(const std::string& tail);
  // Values ORVEX_1 to ORVEX_5 gave (empty: none); OpenScript uses those the tail does not give.
  void SetEnvironmentValues(const std::string (&values)[5]);
  int NextCommand();
  // The line an automation call hands over (group, ".", command, a blank, argument). It waits
  // apart from m_command and m_argument, which pending lines read before it overwrite.
  void PlaceAutomationLine(std::string line) { m_automationLine = std::move(line); }
  // 1 when the script now reads on after the line ":label", 0 when no such line exists, -1
  // when the script cannot be read again from its start (a pipe).
  int FindLabel(const std::string& label);
  static int FileExists(const std::string& path);
  // For a prompt.expand... command made by rewriting: where in m_argument the token search
  // starts (text inserted by earlier substitutions lies before it and is never scanned).
  std::size_t ScanFrom() const { return m_scanFrom; }
  // Where secret values were substituted into m_argument (masked in its log lines).
  const TextSpans& ArgumentSecrets() const { return m_argumentSecrets; }

  // --- pending list
  void QueueFront(const std::string& line, std::size_t scanFrom = 0);
  void QueueFront(const std::string& line, std::size_t scanFrom, TextSpans secrets);
  void QueueBack(const std::string& line, std::size_t scanFrom = 0);
  // Lines made of peer data (listed names, harvested links): never rewritten, kept whole.
  void QueueFrontLiteral(const std::string& line);
  void QueueBackLiteral(const std::string& line);
  int RemoveQueued(const std::string& line);
  void ClearQueue();
  CPendingList& Pending() { return m_list; }

  // --- log
  int WriteLog(const char* text, std::size_t length, int level, int noGroupTag) override;
  int WriteLog(std::string_view text, int level, bool noGroupTag = false) {
    return WriteLog(text.data(), text.size(), level, noGroupTag ? 1 : 0);
  }
  int LogFormat(int level, bool noGroupTag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void SetLogLevel(int level);  // keeps m_debug on exactly at level 6
  // Records the start time and writes the three start lines (STEP_INIT).
  void WriteStartLines();
  bool IsLogOpen() const { return m_logFile.IsOpen(); }
  // A secret is shown as "xxxxxxxx" in the log and in status texts: wherever it stands when it
  // is long enough to be unlikely by chance, else only where it stands as a value.
  void AddSecret(const std::string& secret);
  bool IsSecret(const std::string& value) const;
  // A prompt whose token a password line of the script uses.
  bool IsSecretPrompt(int n) const { return n >= 1 && n <= 3 && m_secretTokens.prompt[n - 1]; }
  std::string MaskSecrets(std::string_view text, const TextSpans& values = {}) const;
  // WriteLog with the given runs of `text` masked as values.
  int WriteLogMasked(std::string_view text, int level, bool noGroupTag, const TextSpans& values);
  // For a line still arriving: where its head may be cut off, and how many bytes before the cut
  // the next piece is matched with (see CSecretMask).
  std::size_t SafeLogCut(std::string_view text, std::size_t& overlap) const;
  // Bytes [from, to) of `text`, masked as the whole text is.
  std::string MaskLogPiece(std::string_view text, std::size_t from, std::size_t to) const;

  // --- error texts
  static const char* FileErrorText(int cause);
  // FileErrorText with the system's words after it when they are known for this cause on this
  // thread: "The disk is full (No space left on device)".
  static std::string FileErrorReason(int cause);
  // A socket or lookup error number as the log prints it: errno numbers become the Windows
  // Sockets numbers the log's texts have always used; numbers a layer or lookup gave (10000 and
  // up) stay as they are. SocketErrorText gives the words for the same number.
  static int SocketLogNumber(int code);
  static const char* SocketErrorText(int code);

  // --- display
  void SetLocalHost(const std::string& text);
  void SetRemoteHost(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  int ShowPercent(std::uint64_t done, std::uint64_t total) override {
    return m_meter.ShowPercent(done, total);
  }
  void ShowTransfer(std::uint64_t done, std::uint64_t total) override {
    m_meter.ShowTransfer(done, total);
  }
  void ResetTransferDisplay() override { m_meter.ResetTransferDisplay(); }
  // Renews the figures of a transfer under way (a stalled one shows its rate falling).
  void TickTransferDisplay() { m_meter.Tick(); }
  void ShowCounters(int show) override;
  int IsLocalHostEmpty() const;
  void SetTitle(const std::string& title);
  void HideWindow();
  CDisplay& Display() { return m_display; }

  // --- wildcards
  static int MatchWildcard(const std::string& pattern, const std::string& name);
  // Whether `name` matches an item of a comma-separated wildcard list; the first such item goes
  // into `matched`.
  static bool MatchesWildcardList(const std::string& list, const std::string& name,
                                  std::string* matched = nullptr);
  // The pattern/notpattern filter each group applies with its own two lists.
  int PassesFilter(const std::string& patternList, const std::string& notPatternList,
                   const std::string& name);

  bool IsAutomation() const { return m_automation && *m_automation; }

  // --- outcomes (JSON lines, metrics)
  // The transfer the last ftp.get, ftp.put, ftp.append, http.get or smtp.send began ended (once; later
  // calls change nothing): its group, command and argument (masked) with the local file, the
  // byte count and the time since the command began. The lines such a command queues (an
  // http.send) leave it the transfer's command.
  void RecordTransfer(const std::string& local, std::uint64_t bytes, bool ok,
                      const std::string& error = std::string());
  // A command failed with `error`: a transfer not yet recorded ends with it.
  void RecordFailedTransfer(const std::string& error);
  // The remote the transfer under way names instead of its argument (masked): an smtp.send
  // has no argument and names its server, "HOST:PORT".
  void SetTransferRemote(const std::string& remote);
  // Once, when the run ends: the run's line and the metrics file. `error` is null for a run
  // that ended well.
  void RecordRunEnd(int exitCode, const std::string* error);
  CRunRecord& Record() { return m_record; }

  // --- network groups
  // `sys.setting nettimeout`: how long a connect, or a connection on which nothing moves, may
  // keep a network step waiting; 0 waits without limit.
  int NetTimeoutSeconds() const { return m_netTimeoutSeconds; }
  std::uint64_t NetTimeoutMs() const {
    return static_cast<std::uint64_t>(m_netTimeoutSeconds) * 1000u;
  }
  void SetNetTimeoutSeconds(int seconds) { m_netTimeoutSeconds = seconds < 0 ? 0 : seconds; }

  // Fields other parts read and set directly.
  int m_silent = 0;
  int m_logLevel = 4;
  int m_debug = 0;
  std::string m_command;   // at most 63 characters
  std::string m_argument;  // at most 2047 characters
  CErrorText m_errorText;
  std::atomic<int> m_currentGroup{0};  // a worker's log lines read it for their tag
  int m_clGiven[5] = {0, 0, 0, 0, 0};
  std::time_t m_startTime = 0;

 private:
  bool ReadScriptLine(std::string& line, bool& tooLong);
  int WriteLogLocked(std::string_view text, int level, int noGroupTag, const TextSpans& values);
  void WriteToLog(const std::string& bytes);
  void ScanScriptSecrets();
  // `values` plus the runs of `text` that repeat the current argument's secret values.
  void AddEchoedValues(std::string_view text, TextSpans& values) const;
  void WriteEndLines();
  // After a command is parsed: a transfer command begins the transfer the record waits for.
  void NoteTransferStart();
  std::string Rewrite(const std::string& line, std::size_t scanFrom, std::size_t& newScanFrom);

  int* m_automationPending = nullptr;
  int* m_busy = nullptr;
  int* m_automation = nullptr;
  std::string m_automationLine;

  CFile m_scriptFile;
  std::string m_readBuffer;  // buffered script bytes not yet handed out
  std::size_t m_readPos = 0;
  bool m_scriptEof = false;
  bool m_scriptSeekable = true;  // a regular file, which FindLabel can read from its start

  CFile m_logFile;
  mutable std::recursive_mutex m_logMutex;
  CSecretMask m_mask;
  SSecretTokens m_secretTokens;
  bool m_logFailed = false;  // said once on standard error; nothing more is written
  std::int64_t m_logEnd = 0;  // where the last whole write ended: a failed one is cut back to it
  std::string m_environmentValues[5];
  TextSpans m_argumentSecrets;
  // The current command's argument when secret values were substituted into it: where a text
  // repeats it (a file name, a program's command line), those values are masked there too.
  std::string m_echoArgument;
  TextSpans m_echoSecrets;

  CPendingList m_list;
  std::size_t m_scanFrom = 0;

  CDisplay m_display;
  CTransferMeter m_meter;

  CRunRecord m_record;
  std::string m_scriptPath;  // full path, for the run's line and the metrics label
  std::chrono::steady_clock::time_point m_runStart = std::chrono::steady_clock::now();
  STransferOutcome m_transfer;  // the group, command and remote of the transfer under way
  std::chrono::steady_clock::time_point m_transferStart = m_runStart;
  bool m_transferRecorded = true;  // nothing under way

  int m_netTimeoutSeconds = kDefaultNetTimeoutSeconds;
};
