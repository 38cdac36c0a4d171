#include "groups/net/streamerrortext.h"

#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "platform/stream.h"

namespace {

std::string WithContext(std::string text, const SStreamError& error) {
  if (!error.text.empty()) text += " (" + error.text + ")";
  return text;
}

}  // namespace

std::string StreamErrorText(const SStreamError& error) {
  return WithContext(StringFormat("Network error OnAsync %d, %s", error.code,
                                  CScriptEngine::SocketErrorText(error.code)),
                     error);
}

std::string StreamCallErrorText(const SStreamError& error) {
  return WithContext(StringFormat("Network error %s() %d, %s", error.call,
                                  error.code, CScriptEngine::SocketErrorText(error.code)),
                     error);
}
