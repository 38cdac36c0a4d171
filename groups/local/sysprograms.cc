// The sys group's programs and sound: run starts a program and goes on; runsync32 starts one
// and finishes when its pidfd turns readable or its time limit (a timerfd) runs out, both
// watched by the message loop; playsound plays on a worker that signals an eventfd.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/local/sysgroup.h"
#include "platform/fdwatch.h"

namespace {

// Without a pidfd the program is looked at this often.
constexpr long kPollMs = 100;

int MakeTimer(std::uint64_t firstMs, long periodMs) {
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return -1;
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(firstMs / 1000);
  due.it_value.tv_nsec = static_cast<long>(firstMs % 1000) * 1000000L;
  if (firstMs == 0) due.it_value.tv_nsec = 1;
  due.it_interval.tv_sec = periodMs / 1000;
  due.it_interval.tv_nsec = (periodMs % 1000) * 1000000L;
  if (::timerfd_settime(fd, 0, &due, nullptr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CSysGroup::~CSysGroup() {
  m_sharing.clear();  // programs run started go on running; the reaper collects them
  StopRunSync();  // the program itself goes on running
  m_soundWatch.reset();
}

void CSysGroup::Watch(std::unique_ptr<CFdWatch>& slot, int fd, WPARAM token) {
  slot = std::make_unique<CFdWatch>(m_dialog->Loop(), fd, EPOLLIN,
                                    [this, token](std::uint32_t ready) { OnFdReady(token, ready); });
}

int CSysGroup::Run(const std::string& commandLine) {
  m_engine->LogFormat(4, false, "Executing %s\r\n", commandLine.c_str());
  m_engine->SetStatusText("Executing " + commandLine);
  std::vector<std::string> words;
  if (!SplitCommandLine(commandLine, words)) {
    m_errorText->Format("Could not execute %s", commandLine.c_str());
    return 0;
  }
  if (m_runStyle == 0) {
    CChildProcess child;
    int rc = child.Spawn(words, true);
    if (rc != 0) {
      m_errorText->Format("Could not execute %s%s", commandLine.c_str(), RunErrorEnding(rc));
      return 0;
    }
    child.Release();  // collected by the reaper when it ends
    return Succeed();
  }
  // A program that shares the terminal: the panel is off before it starts (it may write at
  // once) and comes back when it has ended.
  m_sharing.push_back(std::make_unique<SSharingProgram>());
  UpdateAside();
  SSharingProgram* program = m_sharing.back().get();
  int rc = program->child.Spawn(words, false);
  if (rc == 0 && program->child.PidFd() >= 0) {
    program->watch = std::make_unique<CFdWatch>(
        m_dialog->Loop(), program->child.PidFd(), EPOLLIN, [this, program](std::uint32_t) {
          if (!program->child.TryReap()) return;
          std::erase_if(m_sharing, [program](const auto& p) { return p.get() == program; });
          UpdateAside();
        });
    return Succeed();
  }
  m_sharing.pop_back();  // without a pidfd it cannot be followed: the reaper collects it
  UpdateAside();
  if (rc != 0) {
    m_errorText->Format("Could not execute %s%s", commandLine.c_str(), RunErrorEnding(rc));
    return 0;
  }
  return Succeed();
}

int CSysGroup::RunSync(const std::string& commandLine) {
  m_engine->LogFormat(4, false, "Executing %s\r\n", commandLine.c_str());
  m_engine->SetStatusText("Executing " + commandLine);
  std::vector<std::string> words;
  std::string splitError;
  if (!SplitCommandLine(commandLine, words, &splitError)) {
    m_errorText->Format("Could not execute %s, Error: %s", commandLine.c_str(),
                        splitError.c_str());
    return 0;
  }
  StopRunSync();
  // Before the start: the program may write at once, and the panel must be off by then. Hidden
  // programs write nothing to the terminal.
  if (m_runStyle != 0) StepAside(true);
  int rc = m_program.Spawn(words, m_runStyle == 0);
  if (rc != 0) {
    StepAside(false);
    m_errorText->Format("Could not execute %s, Error: %s", commandLine.c_str(),
                        SpawnErrorText(rc) ? SpawnErrorText(rc) : std::strerror(rc));
    return 0;
  }
  m_programLine = commandLine;
  m_pollingProgram = m_program.PidFd() < 0;
  if (m_pollingProgram) {
    m_timeLimitFd = MakeTimer(kPollMs, kPollMs);
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_runWaitMs);
  } else if (m_runWaitMs != 0) {
    m_timeLimitFd = MakeTimer(m_runWaitMs, 0);
  }
  if ((m_pollingProgram || m_runWaitMs != 0) && m_timeLimitFd < 0) {
    m_program.Release();
    StepAside(false);
    m_errorText->Format("Failed to establish wait on %s", commandLine.c_str());
    return 0;
  }
  if (!m_pollingProgram) Watch(m_programWatch, m_program.PidFd(), kTokenProgram);
  if (m_timeLimitFd >= 0) Watch(m_timeLimitWatch, m_timeLimitFd, kTokenTimeLimit);
  return 1;
}

void CSysGroup::OnFdReady(WPARAM token, std::uint32_t events) {
  (void)events;
  if (token == kTokenSound) {
    if (m_sound.Busy()) FinishSound();
    return;
  }
  if (!m_program.Running()) return;  // a late event of a wait that is over
  if (token == kTokenProgram) {
    // The watch stays: a pidfd that turned readable before the child could be reaped says so
    // again.
    if (m_program.TryReap()) FinishRunSync(false);
  } else if (token == kTokenTimeLimit) {
    std::uint64_t expirations = 0;
    ssize_t ignored = ::read(m_timeLimitFd, &expirations, sizeof expirations);
    (void)ignored;
    if (m_pollingProgram) {
      if (m_program.TryReap()) {
        FinishRunSync(false);
      } else if (m_runWaitMs != 0 && std::chrono::steady_clock::now() >= m_deadline) {
        FinishRunSync(true);
      }
    } else {
      FinishRunSync(true);
    }
  }
}

void CSysGroup::FinishRunSync(bool timedOut) {
  StopRunSync();
  if (timedOut) {
    m_errorText->Format("Program did not end within timeout of %ld seconds",
                        static_cast<long>(m_runWaitMs / 1000));
    m_done.Fail();
    return;
  }
  m_done.Next();
}

void CSysGroup::StopRunSync() {
  m_programWatch.reset();
  m_timeLimitWatch.reset();
  if (m_timeLimitFd >= 0) ::close(m_timeLimitFd);
  m_timeLimitFd = -1;
  m_program.Release();
  StepAside(false);
}

void CSysGroup::StepAside(bool aside) {
  m_runSyncAside = aside;
  UpdateAside();
}

void CSysGroup::UpdateAside() {
  const bool aside = m_runSyncAside || !m_sharing.empty();
  if (aside == m_aside || !m_engine) return;
  m_aside = aside;
  m_engine->Display().Update([aside](SDisplayFields& f) { f.aside = aside; });
}

int CSysGroup::PlaySound(const std::string& path) {
  m_soundPath = path;
  if (!m_sound.Start(path)) {
    m_engine->LogFormat(6, false, "Unable to play sound %s: %s\r\n", path.c_str(),
                        m_sound.Finish().c_str());
    return Succeed();
  }
  Watch(m_soundWatch, m_sound.DoneFd(), kTokenSound);
  return 1;
}

void CSysGroup::FinishSound() {
  m_soundWatch.reset();
  std::string reason = m_sound.Finish();
  if (!reason.empty()) {
    m_engine->LogFormat(6, false, "Unable to play sound %s: %s\r\n", m_soundPath.c_str(),
                        reason.c_str());
  }
  m_done.Next();
}
