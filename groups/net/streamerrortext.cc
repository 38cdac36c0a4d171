#include "groups/net/streamerrortext.h"

#include "engine/errortext.h"
#include "engine/scriptengine.h"
#include "platform/stream.h"

std::string StreamErrorText(const SStreamError& error) {
  std::string text = StringFormat("Network error OnAsync %d, %s", error.code,
                                  CScriptEngine::SocketErrorText(error.code));
  if (!error.text.empty()) text += " (" + error.text + ")";
  return text;
}
