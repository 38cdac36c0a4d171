// CPrivateBus: a dbus-daemon of the test's own on a socket in a scratch folder, for the tests of
// D-Bus users. It owns the daemon process and the folder and stops both when destroyed; it never
// touches the machine's own buses.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/unit/scratchdir.h"

extern char** environ;

class CPrivateBus {
 public:
  CPrivateBus() {
    m_socket = m_dir.Path() + "/bus";
    std::string addressArg = "--address=unix:path=" + m_socket;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    // The daemon prints its address on descriptor 3 once it listens: that line is the signal.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          addressArg.c_str(), "--print-address=3", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    if (posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv),
                     environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_pid > 0 && line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd wait{ready[0], POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char chunk[256];
      ssize_t got = ::read(ready[0], chunk, sizeof chunk);
      if (got <= 0) break;
      line.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (line.find('\n') != std::string::npos) m_address = line.substr(0, line.find('\n'));
  }
  ~CPrivateBus() { Stop(); }
  CPrivateBus(const CPrivateBus&) = delete;
  CPrivateBus& operator=(const CPrivateBus&) = delete;

  bool Running() const { return m_pid > 0 && !m_address.empty(); }
  const std::string& Address() const { return m_address; }
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  CScratchDir m_dir;
  std::string m_socket;
  std::string m_address;
  pid_t m_pid = -1;
};
