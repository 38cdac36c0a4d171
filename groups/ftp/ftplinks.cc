#include "groups/ftp/ftplinks.h"

#include "engine/errortext.h"
#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/net/streamerrortext.h"
#include "platform/stream.h"

int SFtpLinks::NetError(const char* call, int code) const {
  errorText->Format("Network error %s() %d, %s", call, code, CScriptEngine::SocketErrorText(code));
  return 0;
}

int SFtpLinks::StreamError(const SStreamError& error) const {
  errorText->Set(StreamErrorText(error));
  return 0;
}

int SFtpLinks::NetError(const SStreamError& error) const {
  errorText->Set(StreamCallErrorText(error));
  return 0;
}

IStreamOpener& SFtpLinks::Opener() const { return dialog->Opener(); }
