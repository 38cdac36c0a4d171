/*
 * Builds the texts for a failed stream. Both public functions format the error's log number and
 * words, differ only in naming OnAsync or the failed call, and hand the result to WithContext,
 * which appends what else is known.
 */
#include "groups/net/streamerrortext.h"

#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "platform/addressliteral.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace {

// A part is added only when there is something to say: a proxy peer ::1 at port 8080 adds "; the
// proxy [::1]:8080", then ": " and the reason unless that is empty.
std::string WithContext(std::string text, const SStreamError& error, const SPeerName& peer) {
  if (!error.text.empty()) text += " (" + error.text + ")";
  if (peer.host.empty()) return text;
  // The old text stays first for scripts that match it; the peer and the system's reason follow.
  text += "; ";
  if (peer.proxy) text += "the proxy ";
  text += HostPortText(peer.host, peer.port);
  std::string reason = SocketReasonText(error.code);
  if (!reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace

std::string StreamErrorText(const SStreamError& error, const SPeerName& peer) {
  return WithContext(StringFormat("Network error OnAsync %d, %s",
                                  CScriptEngine::SocketLogNumber(error.code),
                                  CScriptEngine::SocketErrorText(error.code)),
                     error, peer);
}

std::string StreamCallErrorText(const SStreamError& error, const SPeerName& peer) {
  return WithContext(StringFormat("Network error %s() %d, %s", error.call,
                                  CScriptEngine::SocketLogNumber(error.code),
                                  CScriptEngine::SocketErrorText(error.code)),
                     error, peer);
}
