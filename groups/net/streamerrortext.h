// The text of a network group's step that a stream's failure ended: "Network error OnAsync N,
// WORDS" (a notice) or "Network error CALL() N, WORDS" (a call), and after it in parentheses
// what the stream layer knows more (for a connect that failed at every address: the host, the
// port and the last address tried); given the peer the group connected to, then
// "; HOST:PORT: REASON" in the system's words ("the proxy HOST:PORT" for a proxy). Pure
// functions.
#pragma once

#include <cstdint>
#include <string>

struct SStreamError;

// Who a connection of a group goes to, for the texts that name it.
struct SPeerName {
  std::string host;
  std::uint16_t port = 0;
  bool proxy = false;
};

std::string StreamErrorText(const SStreamError& error, const SPeerName& peer = {});
// The same for a call that failed at once: "Network error CALL() N, WORDS (...)".
std::string StreamCallErrorText(const SStreamError& error, const SPeerName& peer = {});
