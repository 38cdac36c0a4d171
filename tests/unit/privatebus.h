// CPrivateBus: a dbus-daemon of the test's own on a socket in a scratch folder, for the tests of
// D-Bus users. It owns the daemon process and the folder and stops both when destroyed; it never
// touches the machine's own buses.
#pragma once

#include <fcntl.h>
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
    m_address = "unix:path=" + m_socket;
    std::string addressArg = "--address=" + m_address;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          addressArg.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv),
                     environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The daemon accepts once its socket exists; bounded at five seconds.
    for (int i = 0; m_pid > 0 && i < 500 && ::access(m_socket.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~CPrivateBus() { Stop(); }
  CPrivateBus(const CPrivateBus&) = delete;
  CPrivateBus& operator=(const CPrivateBus&) = delete;

  bool Running() const { return m_pid > 0 && ::access(m_socket.c_str(), F_OK) == 0; }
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
