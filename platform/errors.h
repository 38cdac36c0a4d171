// Mappings of Linux error numbers onto the Windows Sockets error numbers and the file-error
// causes that the script engine's error texts are keyed by. Pure functions, no state.
#pragma once

constexpr int WSAEWOULDBLOCK = 10035;

int WsaErrorFromErrno(int errnoValue);
int WsaErrorFromGai(int gaiError, int errnoValue);
// ENOENT gives 2, or 3 when the directory itself is missing; pass the path to decide that.
int FileCauseFromErrno(int errnoValue, const char* path = nullptr);
