// Starting programs without a shell: a command line is split into words as a POSIX shell splits
// them (quotes and backslash escapes, nothing expanded) and started with posix_spawnp, which
// searches PATH only. CChildProcess owns one started child through its pidfd; a child that is
// still running when its owner lets go is handed to a reaper thread, so no zombie is left while
// the program runs. Nothing here ever kills a child or runs a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Splits `line` into words. Blanks (space, tab, newline) separate words; single quotes keep
// everything literally; inside double quotes a backslash escapes only $ ` " \ and newline;
// elsewhere a backslash escapes the next character. False (with `error` set) on an open quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words,
                      std::string* error = nullptr);

// The texts of the four spawn failures that scripts and logs name ("File not found", "Path
// not found", "EXE is invalid", "out of memory or resources"); null for other errors.
const char* SpawnErrorText(int errnoValue);
// The ending that `run` appends to "Could not execute %s" for a spawn error ("" for others).
const char* RunErrorEnding(int errnoValue);

class CChildProcess {
 public:
  CChildProcess() = default;
  // A child still running is left running and handed to the reaper.
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  // Starts words[0] (PATH search for a name without "/") with the caller's environment and
  // directory, default signal dispositions and an empty signal mask. With `nullStreams` the
  // standard streams are /dev/null. Returns 0 or the errno of the failure.
  int Spawn(const std::vector<std::string>& words, bool nullStreams);

  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // Readable once the child has ended (-1 when the kernel offers no pidfd; see Spawn).
  int PidFd() const { return m_pidFd; }
  // Collects the child if it has ended: true and the wait status; false while it runs.
  bool TryReap(int* status = nullptr);
  // Lets the child go on alone; the reaper collects it when it ends.
  void Release();

 private:
  pid_t m_pid = -1;
  int m_pidFd = -1;
};
