/*
 * Both writers format a network failure's number and system text into the shared error text and
 * return 0.
 */
#include "groups/ftp/ftplinks.h"

#include "engine/errortext.h"
#include "engine/scriptengine.h"

int SFtpLinks::NetError(const char* call, int code) const {
  errorText->Format("Network error %s() %d, %s", call, code, CScriptEngine::SocketErrorText(code));
  return 0;
}

int SFtpLinks::StreamError(int error) const {
  errorText->Format("Network error OnAsync %d, %s", error, CScriptEngine::SocketErrorText(error));
  return 0;
}
