/*
 * Turns failures of the group's connections into the shared error text and hands back 0, so a
 * caller can report and fail in one return statement. The overloads taking a stream error send TLS
 * failures to TlsError first.
 */
#include "groups/ftp/ftplinks.h"

#include "engine/errortext.h"
#include "engine/dialog.h"
#include "engine/scriptengine.h"
#include "groups/net/streamerrortext.h"
#include "groups/net/tlsoptions.h"
#include "platform/stream.h"
#include "platform/tlsstream.h"

int SFtpLinks::NetError(const char* call, int code) const {
  // The number shown is what SocketLogNumber gives for the code, while the wording is looked up
  // from the code itself.
  errorText->Format("Network error %s() %d, %s", call, CScriptEngine::SocketLogNumber(code),
                    CScriptEngine::SocketErrorText(code));
  return 0;
}

int SFtpLinks::StreamError(const SStreamError& error) const {
  if (error.code == kTlsFailure) return TlsError(error);
  errorText->Set(StreamErrorText(error));
  return 0;
}

int SFtpLinks::StreamError(const SStreamError& error, const SPeerName& peer) const {
  if (error.code == kTlsFailure) return TlsError(error);
  errorText->Set(StreamErrorText(error, peer));
  return 0;
}

int SFtpLinks::NetError(const SStreamError& error) const {
  if (error.code == kTlsFailure) return TlsError(error);
  errorText->Set(StreamCallErrorText(error));
  return 0;
}

int SFtpLinks::TlsError(const SStreamError& error) const {
  // An error without a reason of its own still gets readable words.
  errorText->Set(TlsFailureText(hostName, error.text.empty() ? "TLS failure" : error.text));
  return 0;
}

IStreamOpener& SFtpLinks::Opener() const { return dialog->Opener(); }
