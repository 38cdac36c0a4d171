// Message numbers, step codes and the packing helpers shared by the loop and every handler.
// A message is three plain values; nothing here owns anything or talks to the system.
// The numbers are those the run log's debug lines and the tests name.
#pragma once

#include <cstdint>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

constexpr unsigned WM_TIMER = 0x0113;
constexpr unsigned WM_APP = 0x8000;
constexpr unsigned WM_SCRIPT_STEP = WM_APP + 77;       // 32845, wParam the step code
constexpr unsigned WM_SOCKET_EVENT = WM_APP + 79;      // 32847, wParam the socket handle
constexpr unsigned WM_RAS_DIAL_EVENT = WM_APP + 80;    // dial-up progress
constexpr unsigned WM_FD_READY = WM_APP + 81;          // a watched descriptor became ready
constexpr unsigned WM_WORKER_DONE = WM_APP + 82;       // a worker thread finished its job

constexpr int STEP_ERROR = 1;
constexpr int STEP_NEXT = 2;
constexpr int STEP_EXIT = 3;
constexpr int STEP_INIT = 4;
constexpr int STEP_CANCEL = 5;
constexpr int STEP_REPEAT = 9;
constexpr int STEP_RAS_SETTLE = 10;

// Socket network events, as the asynchronous-select notifications number them.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr LPARAM MAKELPARAM(unsigned low, unsigned high) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(high & 0xFFFFu) << 16) |
                             (low & 0xFFFFu));
}
constexpr unsigned LOWORD(LPARAM value) { return static_cast<unsigned>(value) & 0xFFFFu; }
constexpr unsigned HIWORD(LPARAM value) {
  return (static_cast<std::uint32_t>(value) >> 16) & 0xFFFFu;
}

struct SMessage {
  unsigned message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
