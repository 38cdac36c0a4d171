/*
 * Words the silent-peer error; the port is narrowed to 16 bits, so 0 to 65535 show unchanged.
 */
#include "engine/nettimeout.h"

#include "engine/errortext.h"
#include "platform/addressliteral.h"

std::string NoAnswerText(const std::string& host, int port, int seconds) {
  return StringFormat("No answer from %s within %d seconds",
                      HostPortText(host, static_cast<std::uint16_t>(port)).c_str(), seconds);
}
