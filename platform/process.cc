/*
 * Splits command lines, finds and starts programs, and collects them when they end. Spawn lets go
 * of an earlier child, has CSpawnSetup prepare signals and streams, resolves the name through
 * FindProgram and opens a pidfd for the new process. The owner then either collects the child with
 * TryReap or gives it up with Release, which passes a child that is still running to the
 * process-wide CReaper and its thread. Both routes end in ReapNow, and whoever holds the pidfd at
 * that point closes it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#ifndef P_PIDFD
// Stands in where the system headers lack the name; 3 is the number Linux uses for it.
#define P_PIDFD 3
#endif

namespace {

// Returns -1 with errno set when no pidfd can be had; callers keep that -1 and ReapNow then waits
// by pid instead.
int PidFdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Collects one ended child without blocking; true when it was collected (or is gone).
bool ReapNow(pid_t pid, int pidFd, int* status) {
  // Zeroed because waitid with WNOHANG also returns 0 for a child that still runs; si_pid staying
  // 0 is what tells the two apart.
  siginfo_t info{};
  int rc = pidFd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidFd), &info,
                                 WEXITED | WNOHANG)
                      : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
  // On this path status is left unwritten, so a caller that needs to notice it must preset its
  // variable.
  if (rc != 0) return errno == ECHILD;  // someone else collected it
  if (info.si_pid == 0) return false;   // still running
  // Rebuilds the classic wait status that WIFEXITED and its kin decode: exit code 3 becomes 0x300,
  // death by signal 9 becomes 9.
  if (status) {
    *status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f;
  }
  return true;
}

// One thread that collects children nobody waits for any more. It sleeps in poll on their
// pidfds and a wake-up eventfd; children without a pidfd are looked at once a second.
class CReaper {
 public:
  // Created at the first adoption, so a program that never abandons a running child has no reaper
  // thread.
  static CReaper& Instance() {
    static CReaper reaper;
    return reaper;
  }

  // Takes over the pidfd. The child is listed before the thread starts, and Loop scans the list
  // first, so the first adoption needs no wake-up; later ones write the eventfd to end the current
  // poll.
  void Adopt(pid_t pid, int pidFd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_children.push_back({pid, pidFd});
    if (!m_thread.joinable()) {
      m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      m_thread = std::thread([this] { Loop(); });
    } else if (m_wake >= 0) {
      std::uint64_t one = 1;
      ssize_t ignored = ::write(m_wake, &one, sizeof one);
      (void)ignored;
    }
  }

  ~CReaper() {
    {
      // The lock is dropped again before the join below, since Loop needs the mutex to see m_stop.
      // Children still running at that point are left alone and only their pidfds are closed.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      if (m_wake >= 0) {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(m_wake, &one, sizeof one);
        (void)ignored;
      }
    }
    if (m_thread.joinable()) m_thread.join();
    for (const SChild& child : m_children) {
      if (child.pidFd >= 0) ::close(child.pidFd);
    }
    if (m_wake >= 0) ::close(m_wake);
  }

 private:
  struct SChild {
    pid_t pid;
    int pidFd;
  };

  // Scans first, then sleeps without the lock so Adopt is not held up. Nothing that happens
  // between the two is lost: the pidfd of an ended child polls readable, and the eventfd keeps its
  // count until read.
  void Loop() {
    for (;;) {
      std::vector<pollfd> fds;
      bool polling = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
        for (std::size_t i = 0; i < m_children.size();) {
          SChild& child = m_children[i];
          if (ReapNow(child.pid, child.pidFd, nullptr)) {
            if (child.pidFd >= 0) ::close(child.pidFd);
            // The last entry fills the gap, so i stays put and the moved child is checked next.
            // Order in the list carries no meaning.
            m_children[i] = m_children.back();
            m_children.pop_back();
            continue;
          }
          if (child.pidFd >= 0) {
            fds.push_back({child.pidFd, POLLIN, 0});
          } else {
            polling = true;
          }
          ++i;
        }
        fds.push_back({m_wake, POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), polling ? 1000 : -1);
      // Resets the eventfd, which would otherwise make each later poll return at once. It is
      // non-blocking, so this read also returns when a child or the timeout ended the poll.
      std::uint64_t count = 0;
      ssize_t ignored = ::read(m_wake, &count, sizeof count);
      (void)ignored;
    }
  }

  std::mutex m_mutex;
  std::vector<SChild> m_children;
  std::thread m_thread;
  // Set before the thread starts and not changed while it runs, which lets Loop use it outside the
  // lock.
  int m_wake = -1;
  bool m_stop = false;
};

// Owns the attribute and file-action objects for one posix_spawn call. Each has its own flag, so
// the destructor destroys just those that were initialised. The pointers from Attr and Actions are
// good only while this object lives.
class CSpawnSetup {
 public:
  CSpawnSetup() {
    m_attrOk = ::posix_spawnattr_init(&m_attr) == 0;
    m_actionsOk = ::posix_spawn_file_actions_init(&m_actions) == 0;
  }
  ~CSpawnSetup() {
    if (m_attrOk) ::posix_spawnattr_destroy(&m_attr);
    if (m_actionsOk) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  CSpawnSetup(const CSpawnSetup&) = delete;
  CSpawnSetup& operator=(const CSpawnSetup&) = delete;

  // The child starts with an empty signal mask and default dispositions, so signals the
  // program ignores or catches (a broken pipe, the close signals) act normally in it.
  int Prepare(bool nullStreams) {
    if (!m_attrOk || !m_actionsOk) return ENOMEM;
    sigset_t empty;
    sigemptyset(&empty);
    // Caught signals fall back to default at exec anyway, but ignored ones stay ignored, so they
    // have to be listed here.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1,
                    SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU}) {
      sigaddset(&defaults, sig);
    }
    int rc = ::posix_spawnattr_setsigmask(&m_attr, &empty);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&m_attr, &defaults);
    if (rc == 0) {
      // Without these flags posix_spawn disregards the mask and the default set stored above.
      rc = ::posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc == 0 && nullStreams) {
      rc = ::posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
      if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&m_actions, 1, "/dev/null", O_WRONLY, 0);
      if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&m_actions, 2, "/dev/null", O_WRONLY, 0);
    }
    return rc;
  }
  const posix_spawnattr_t* Attr() const { return &m_attr; }
  const posix_spawn_file_actions_t* Actions() const { return &m_actions; }

 private:
  posix_spawnattr_t m_attr{};
  posix_spawn_file_actions_t m_actions{};
  bool m_attrOk = false;
  bool m_actionsOk = false;
};

// A missing directory in an explicit path is a bad path rather than a missing file.
int RefineNotFound(const std::string& program) {
  // Only called after ENOENT. A bare name or one directly under the root keeps that code; for
  // "/a/b/prog" the folder "/a/b" is looked up, and if it is missing or not a directory the result
  // becomes ENOTDIR.
  std::size_t slash = program.rfind('/');
  if (slash == std::string::npos || slash == 0) return ENOENT;
  struct stat info {};
  std::string dir = program.substr(0, slash);
  if (::stat(dir.c_str(), &info) != 0) return ENOTDIR;
  return S_ISDIR(info.st_mode) ? ENOENT : ENOTDIR;
}

// The file a program name stands for: a name with "/" as it is, else the first executable
// regular file of that name in an absolute PATH folder. Empty and relative PATH entries are
// skipped, so a bare name never runs a program from the current folder.
int FindProgram(const std::string& name, std::string& found) {
  if (name.find('/') != std::string::npos) {
    found = name;
    return 0;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  int failure = ENOENT;
  // The bound is <= so that an empty last entry is visited too. With "/usr/bin:/bin:" (14
  // characters) the last round starts at 14, skips the empty folder and leaves at on 15, which
  // ends the loop.
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t colon = folders.find(':', at);
    if (colon == std::string::npos) colon = folders.size();
    std::string folder = folders.substr(at, colon - at);
    at = colon + 1;
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) != 0) {
      failure = EACCES;  // as the shell does: a later executable one still wins
      continue;
    }
    found = candidate;
    return 0;
  }
  return failure;
}

}  // namespace

// A three-state scan over the bytes. Quotes switch the state without ending the word, so a"b"'c'
// comes out as the single word abc. On failure words is left empty.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words,
                      std::string* error) {
  words.clear();
  std::string word;
  // Kept apart from word being non-empty, because '' and "" must yield an empty argument.
  bool inWord = false;
  enum { kPlain, kSingle, kDouble } state = kPlain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    switch (state) {
      case kPlain:
        if (c == ' ' || c == '\t' || c == '\n') {
          if (inWord) words.push_back(word);
          word.clear();
          inWord = false;
        } else if (c == '\'') {
          state = kSingle;
          inWord = true;
        } else if (c == '"') {
          state = kDouble;
          inWord = true;
        } else if (c == '\\') {
          if (i + 1 >= line.size()) {
            word += c;  // a backslash at the very end stands for itself
          } else if (line[i + 1] == '\n') {
            ++i;  // a continued line
            // Skips the inWord line below: a continuation joins the text around it but does not
            // begin a word by itself.
            continue;
          } else {
            word += line[++i];
          }
          inWord = true;
        } else {
          word += c;
          inWord = true;
        }
        break;
      case kSingle:
        if (c == '\'') {
          state = kPlain;
        } else {
          word += c;
        }
        break;
      case kDouble:
        if (c == '"') {
          state = kPlain;
        } else if (c == '\\' && i + 1 < line.size() &&
                   (line[i + 1] == '$' || line[i + 1] == '`' || line[i + 1] == '"' ||
                    line[i + 1] == '\\' || line[i + 1] == '\n')) {
          // An escaped newline vanishes inside double quotes; the other four characters lose just
          // their backslash.
          if (line[++i] != '\n') word += line[i];
        } else {
          word += c;
        }
        break;
    }
  }
  if (state != kPlain) {
    if (error) *error = state == kSingle ? "Unterminated single quote" : "Unterminated double quote";
    words.clear();
    return false;
  }
  if (inWord) words.push_back(word);
  return true;
}

const char* SpawnErrorText(int errnoValue) {
  switch (errnoValue) {
    case ENOMEM:
    case EAGAIN:
      return "out of memory or resources";
    case ENOEXEC:
    case EACCES:
      return "EXE is invalid";
    case ENOENT:
      return "File not found";
    case ENOTDIR:
      return "Path not found";
    default:
      return nullptr;
  }
}

// Groups the codes as SpawnErrorText does, so a change to one switch belongs in the other as well.
const char* RunErrorEnding(int errnoValue) {
  switch (errnoValue) {
    case ENOMEM:
    case EAGAIN:
      return ", Error: out of memory or resources";
    case ENOEXEC:
    case EACCES:
      return ", Error: EXE is invalid";
    case ENOENT:
      return ", Error: File not found";
    case ENOTDIR:
      return ", Error: Path not found";
    default:
      return "";
  }
}

CChildProcess::~CChildProcess() { Release(); }

int CChildProcess::Spawn(const std::vector<std::string>& words, bool nullStreams) {
  // Comes first, so even a call that then fails has already let go of the previous child.
  Release();
  if (words.empty() || words[0].empty()) return ENOENT;
  CSpawnSetup setup;
  int rc = setup.Prepare(nullStreams);
  if (rc != 0) return rc;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers lead into words, which outlives the posix_spawn call. argv[0] stays the name as
  // given, while the file started is the path from FindProgram.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::string program;
  rc = FindProgram(words[0], program);
  if (rc != 0) return rc;
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), setup.Actions(), setup.Attr(), argv.data(), environ);
  if (rc != 0) return rc == ENOENT ? RefineNotFound(words[0]) : rc;
  m_pid = pid;
  // The pid cannot have been reused yet: a child that has already ended stays a zombie until it is
  // collected.
  m_pidFd = PidFdOpen(pid);
  if (m_pidFd >= 0) ::fcntl(m_pidFd, F_SETFD, FD_CLOEXEC);
  return 0;
}

// Also true when no child is held, with status untouched. The pidfd is closed only after ReapNow
// has waited through it.
bool CChildProcess::TryReap(int* status) {
  if (m_pid <= 0) return true;
  if (!ReapNow(m_pid, m_pidFd, status)) return false;
  if (m_pidFd >= 0) ::close(m_pidFd);
  m_pidFd = -1;
  m_pid = -1;
  return true;
}

void CChildProcess::Release() {
  if (m_pid <= 0) return;
  // Ownership of the pidfd moves to the reaper here, so the members are reset below without
  // closing it.
  if (!TryReap()) CReaper::Instance().Adopt(m_pid, m_pidFd);
  m_pid = -1;
  m_pidFd = -1;
}
