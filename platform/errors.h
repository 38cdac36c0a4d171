// Mappings of Linux error numbers onto the Windows Sockets error numbers and the file-error
// causes that the script engine's error texts are keyed by. Pure functions, no state.
#pragma once

#include <string>

int WsaErrorFromErrno(int errnoValue);
int WsaErrorFromGai(int gaiError, int errnoValue);
// The system's words for the error number a socket call gave ("Connection refused" for
// ECONNREFUSED); empty for 0, a layer's own code and a number WsaErrorFromErrno does not name.
std::string SocketReasonText(int errnoValue);
// ENOENT gives 2, or 3 when the directory itself is missing; pass the path to decide that.
int FileCauseFromErrno(int errnoValue, const char* path = nullptr);
// The system's words for the error number the last FileCauseFromErrno of this thread mapped,
// when it gave `cause` ("No space left on device" for 13); else empty. Taken once: a second call
// gives nothing.
std::string FileReasonText(int cause);
